// What the basic-pitch package imports as "@tensorflow/tfjs" (it asks for
// TensorFlow.js 3): our pinned core with the tensor methods it calls
// (t.slice, t.reshape) registered, and the converter's loadGraphModel.
import "@tensorflow/tfjs-core/dist/public/chained_ops/register_all_chained_ops";
export * from "@tensorflow/tfjs-core";
export { loadGraphModel } from "@tensorflow/tfjs-converter";
