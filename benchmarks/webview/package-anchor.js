// The yardstick in the page: the @spotify/basic-pitch package's own code
// (BasicPitch.evaluateModel, then outputToNotesPoly, addPitchBendsToNoteEvents,
// noteFramesToTime and its MIDI writer) on the page's thread, as a page that
// uses the package as its README shows would run it, on TensorFlow.js 4.22's
// WebAssembly backend with as many threads as that backend picks for itself.
// The take is decoded and resampled beforehand with our own modules, timed apart.
import * as tf from "@tensorflow/tfjs-core";
import { getThreadsCount, setWasmPaths } from "@tensorflow/tfjs-backend-wasm";
import { loadGraphModel } from "@tensorflow/tfjs-converter";
import { BasicPitch, addPitchBendsToNoteEvents, noteFramesToTime, outputToNotesPoly } from "@spotify/basic-pitch";
import { generateFileData } from "@spotify/basic-pitch/esm/toMidi.js";
import { REFERENCE_SETTINGS } from "../basic_pitch_settings.mjs";
import { parseExportText } from "../../web/src/transcription/export-text.js";
import { decodeFlac } from "../../web/src/transcription/flac-decoder.js";
import { Resampler } from "../../web/src/transcription/resampler.js";
import { MODEL_SAMPLE_RATE } from "../../web/src/transcription/model-geometry.js";

// The package's MIDI writer hands back node's Buffer; a page's bundler would bring a stand-in like this one.
globalThis.Buffer ??= { from: (bytes) => new Uint8Array(bytes) };

let model = null;

/** Starts the backend and loads the package's model from beside the page; says what the backend chose. */
export async function loadPackage(wasmPaths, modelUrl) {
  const started = performance.now();
  setWasmPaths(wasmPaths);
  if (!(await tf.setBackend("wasm"))) throw new Error("the WebAssembly backend did not start");
  await tf.ready();
  model = new BasicPitch(loadGraphModel(modelUrl));
  await model.model;
  return {
    loadMs: performance.now() - started,
    threads: getThreadsCount(),
    multithreadSupport: await tf.env().getAsync("WASM_HAS_MULTITHREAD_SUPPORT"),
    simdSupport: await tf.env().getAsync("WASM_HAS_SIMD_SUPPORT"),
  };
}

/** The export text → mono samples at the model's rate, with our decoder and resampler. */
export async function decodeTake(text) {
  let resampler = null;
  const pieces = [];
  for await (const { sampleRate, samples } of decodeFlac(parseExportText(text))) {
    resampler ??= new Resampler(sampleRate, MODEL_SAMPLE_RATE);
    pieces.push(resampler.process(samples));
  }
  pieces.push(resampler.flush());
  const audio = new Float32Array(pieces.reduce((sum, piece) => sum + piece.length, 0));
  let at = 0;
  for (const piece of pieces) { audio.set(piece, at); at += piece.length; }
  return audio;
}

/** The package's code from samples to notes and a MIDI file, at the reference settings. */
export async function transcribeWithPackage(audio, onProgress) {
  const frames = [], onsets = [], contours = [];
  await model.evaluateModel(audio, (f, o, c) => { frames.push(...f); onsets.push(...o); contours.push(...c); },
                            onProgress);
  const s = REFERENCE_SETTINGS;
  const noteFrames = outputToNotesPoly(frames, onsets, s.onsetThreshold, s.frameThreshold, s.minNoteFrames,
                                       s.inferOnsets, null, null, s.melodiaTrick);
  const notes = noteFramesToTime(addPitchBendsToNoteEvents(contours, noteFrames));
  const midi = generateFileData(notes);
  return { notes: notes.length, midiBytes: midi.length, tensorsLeft: tf.memory().numTensors };
}
