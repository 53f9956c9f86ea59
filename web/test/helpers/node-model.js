// The note model and its WebAssembly backend loaded from node_modules, for
// tests and benchmarks that run the page's transcription code under node.
import { readFileSync } from "node:fs";
import { createModelRunner } from "../../src/transcription/model-runner.js";

const packageFile = (path) => new URL(`../../node_modules/${path}`, import.meta.url);

let runner = null;

/** One model runner per process, on tfjs' WebAssembly backend. */
export function nodeModelRunner() {
  runner ??= createModelRunner({
    model: {
      json: JSON.parse(readFileSync(packageFile("@spotify/basic-pitch/model/model.json"), "utf8")),
      weights: readFileSync(packageFile("@spotify/basic-pitch/model/group1-shard1of1.bin")),
    },
    wasmPaths: packageFile("@tensorflow/tfjs-backend-wasm/dist/").pathname,
  });
  return runner;
}
