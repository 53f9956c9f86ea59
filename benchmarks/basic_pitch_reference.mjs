// The yardstick for our transcriber: the @spotify/basic-pitch package's own
// inference and note code, at the reference settings, on TensorFlow.js 4.22
// with its WebAssembly backend (the versions the page uses). The package asks
// for TensorFlow.js 3, so its ES modules are bundled with esbuild into a temp
// folder, "@tensorflow/tfjs" pointing at our pinned core and converter.
// TensorFlow.js keeps its engine in a global: run this in a process of its
// own, not beside our transcriber (as a program it does just that).
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { REFERENCE_SETTINGS } from "./basic_pitch_settings.mjs";

const WEB = join(dirname(fileURLToPath(import.meta.url)), "..", "web");
const MODULES = join(WEB, "node_modules");
const PACKAGE = join(MODULES, "@spotify", "basic-pitch");

export { REFERENCE_SETTINGS };

// The package calls tensor methods (t.slice, t.reshape), which the union
// package registers and the core alone does not.
const TF_SHIM = `import "@tensorflow/tfjs-core/dist/public/chained_ops/register_all_chained_ops";
export * from "@tensorflow/tfjs-core";
export { loadGraphModel } from "@tensorflow/tfjs-converter";
`;
const ENTRY = `export * as tf from "@tensorflow/tfjs-core";
export { setWasmPaths } from "@tensorflow/tfjs-backend-wasm";
export { loadGraphModel } from "@tensorflow/tfjs-converter";
export { BasicPitch, outputToNotesPoly, addPitchBendsToNoteEvents, noteFramesToTime } from "@spotify/basic-pitch";
`;

async function bundle() {
  const esbuild = createRequire(join(WEB, "package.json"))("esbuild");
  const folder = mkdtempSync(join(tmpdir(), "basic-pitch-reference-"));
  writeFileSync(join(folder, "tfjs.mjs"), TF_SHIM);
  writeFileSync(join(folder, "entry.mjs"), ENTRY);
  const outfile = join(folder, "basic-pitch.cjs");
  // CommonJS out: the WebAssembly backend's loader require()s node's modules.
  await esbuild.build({
    entryPoints: [join(folder, "entry.mjs")], bundle: true, platform: "node", format: "cjs", outfile,
    nodePaths: [MODULES], mainFields: ["module", "main"], alias: { "@tensorflow/tfjs": join(folder, "tfjs.mjs") },
    logLevel: "error",
  });
  return createRequire(import.meta.url)(outfile);
}

/** The package's model files, handed to the converter without fetch (node has no file: fetch). */
function modelFromDisk() {
  const folder = join(PACKAGE, "model");
  const model = JSON.parse(readFileSync(join(folder, "model.json"), "utf8"));
  const shards = model.weightsManifest.flatMap((group) => group.paths.map((path) => readFileSync(join(folder, path))));
  const weights = Buffer.concat(shards);
  return {
    load: async () => ({
      modelTopology: model.modelTopology, format: model.format, generatedBy: model.generatedBy,
      convertedBy: model.convertedBy, signature: model.signature, userDefinedMetadata: model.userDefinedMetadata,
      weightSpecs: model.weightsManifest.flatMap((group) => group.weights),
      weightData: weights.buffer.slice(weights.byteOffset, weights.byteOffset + weights.byteLength),
    }),
  };
}

/** Loads the package on TensorFlow.js 4.22 (WebAssembly, one thread); returns transcribe(samples22050) → notes. */
export async function createReferenceTranscriber() {
  const basicPitch = await bundle();
  const { tf } = basicPitch;
  basicPitch.setWasmPaths(join(MODULES, "@tensorflow", "tfjs-backend-wasm", "dist") + "/");
  tf.env().set("WASM_HAS_MULTITHREAD_SUPPORT", false);
  if (!(await tf.setBackend("wasm"))) throw new Error("the WebAssembly backend did not start");
  await tf.ready();
  const model = new basicPitch.BasicPitch(await basicPitch.loadGraphModel(modelFromDisk()));
  const s = REFERENCE_SETTINGS;

  /** Mono Float32Array at 22,050 Hz → [{ pitch, onset, offset }] in seconds. */
  return async function transcribe(samples) {
    const frames = [], onsets = [], contours = [];
    await model.evaluateModel(samples, (f, o, c) => { frames.push(...f); onsets.push(...o); contours.push(...c); },
                              () => {});
    const noteFrames = basicPitch.outputToNotesPoly(frames, onsets, s.onsetThreshold, s.frameThreshold,
                                                    s.minNoteFrames, s.inferOnsets, null, null, s.melodiaTrick);
    const notes = basicPitch.noteFramesToTime(basicPitch.addPitchBendsToNoteEvents(contours, noteFrames));
    return notes.map((n) => ({ pitch: n.pitchMidi, onset: n.startTimeSeconds,
                               offset: n.startTimeSeconds + n.durationSeconds }));
  };
}

// node basic_pitch_reference.mjs FILE...: each FILE raw 32-bit float mono
// samples at 22,050 Hz; prints {"file", "notes": [[pitch, onset, offset]], "ms"} per line.
if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const transcribe = await createReferenceTranscriber();
  for (const file of process.argv.slice(2)) {
    const bytes = readFileSync(file);
    const samples = new Float32Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
    const started = performance.now();
    const notes = await transcribe(samples);
    console.log(JSON.stringify({ file, notes: notes.map((n) => [n.pitch, n.onset, n.offset]),
                                 ms: Math.round(performance.now() - started) }));
  }
}
