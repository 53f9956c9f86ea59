// The note model exactly as its npm package ships it, built into the worker's
// bundle so that nothing is fetched at run time.
import json from "@spotify/basic-pitch/model/model.json";
import weights from "@spotify/basic-pitch/model/group1-shard1of1.bin";

export const bundledModel = { json, weights };
