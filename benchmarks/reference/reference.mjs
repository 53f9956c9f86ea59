// The note model's reference runtime on a take, for the web view benchmark's
// anchor: the network in ONNX form (the model's makers' own file) on ONNX
// Runtime's native CPU kernels, one window a run as the makers' code runs it.
// The take is decoded and resampled with our modules, timed apart.
//   node benchmarks/reference/reference.mjs TAKE_TEXT_FILE MODEL.onnx [--threads N]
// Prints one line of JSON: { takeSeconds, windows, threads, decodeMs, modelMs, ms, timesRealTime }.
import { readFileSync } from "node:fs";
import * as ort from "onnxruntime-node";
import { parseExportText } from "../../web/src/transcription/export-text.js";
import { FlacDecoder, readStreamInfo } from "../../web/src/transcription/flac-decoder.js";
import { Resampler } from "../../web/src/transcription/resampler.js";
import { HOP_SAMPLES, LEAD_IN_SAMPLES, MODEL_SAMPLE_RATE, WINDOW_SAMPLES, windowsForSamples } from "../../web/src/transcription/model-geometry.js";

const [takeFile, modelFile, ...rest] = process.argv.slice(2);
const threadsAt = rest.indexOf("--threads");
const threads = threadsAt >= 0 ? Number(rest[threadsAt + 1]) : 0; // 0: the runtime's default

const session = await ort.InferenceSession.create(modelFile, {
  intraOpNumThreads: threads, interOpNumThreads: 1, executionMode: "sequential", graphOptimizationLevel: "all",
});
const input = session.inputNames[0];

const text = readFileSync(takeFile, "utf8");
let started = performance.now();
const bytes = parseExportText(text);
const { sampleRate, totalSamples } = readStreamInfo(bytes);
const audio = new Float32Array(LEAD_IN_SAMPLES + Math.ceil(totalSamples * MODEL_SAMPLE_RATE / sampleRate) + WINDOW_SAMPLES + 8192);
let at = LEAD_IN_SAMPLES;
const resampler = new Resampler(sampleRate, MODEL_SAMPLE_RATE);
const decoder = new FlacDecoder(bytes);
for (let samples = decoder.next(); samples; samples = decoder.next()) {
  const out = resampler.processReusing(samples);
  audio.set(out, at);
  at += out.length;
}
const tail = resampler.flush();
audio.set(tail, at);
const modelSamples = at + tail.length - LEAD_IN_SAMPLES;
const decodeMs = performance.now() - started;

const windows = windowsForSamples(modelSamples);
const window = new Float32Array(WINDOW_SAMPLES);
// One window to warm up, as a loaded model has run before it is timed.
await session.run({ [input]: new ort.Tensor("float32", window, [1, WINDOW_SAMPLES, 1]) });
started = performance.now();
for (let w = 0; w < windows; w++) {
  window.set(audio.subarray(w * HOP_SAMPLES, w * HOP_SAMPLES + WINDOW_SAMPLES));
  await session.run({ [input]: new ort.Tensor("float32", window, [1, WINDOW_SAMPLES, 1]) });
}
const modelMs = performance.now() - started;
const takeSeconds = totalSamples / sampleRate;
const ms = decodeMs + modelMs;
console.log(JSON.stringify({ takeSeconds, windows, threads: threads || "default", decodeMs: Math.round(decodeMs),
                             modelMs: Math.round(modelMs), ms: Math.round(ms), timesRealTime: +(takeSeconds / (ms / 1000)).toFixed(1) }));
