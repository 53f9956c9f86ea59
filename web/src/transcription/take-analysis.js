// From the take's FLAC bytes to the model's frame-by-frame record of it:
// decode in chunks, resample to the model's rate, run the model window by
// window. Memory stays bounded by the output record, never the whole take at
// the device's rate, and the loop yields between windows so a cancel arrives.
import { decodeFlac, readStreamInfo } from "./flac-decoder.js";
import { Resampler } from "./resampler.js";
import { WindowStitcher } from "./window-stitcher.js";
import { MODEL_SAMPLE_RATE, WINDOW_SAMPLES } from "./model-geometry.js";
import { TranscriptionError } from "./transcription-error.js";

/** Peak below this (about −66 dBFS, a few 16-bit steps) counts as silence. */
const SILENCE_PEAK = 0.0005;
/** Samples this close to full scale count as clipped. */
const CLIP_LEVEL = 0.999;
/** A take whose sound is clipped for more than this share of it is unusable. */
const MAX_CLIPPED_SHARE = 0.5;

/**
 * Analyses a whole take. `runner` is a model runner (model-runner.js);
 * `onProgress(fraction)` is told how far it got; `isCancelled()` is asked between windows.
 * Returns `{ duration, posteriors, audio }` where `audio` is the take at the model's rate
 * when `keepAudio` is set (for playback), else null.
 * Throws TranscriptionError for a take that is too short, silent or all clipping.
 */
export async function analyseTake(flacBytes, runner, { onProgress = () => {}, isCancelled = () => false, keepAudio = false } = {}) {
  const info = readStreamInfo(flacBytes);
  const expected = Math.round(info.totalSamples * MODEL_SAMPLE_RATE / info.sampleRate);
  const stitcher = new WindowStitcher((window) => runner.run(window, 1), expected);
  const kept = keepAudio ? new GrowingSamples(expected) : null;
  const levels = new LevelCheck();
  let resampler = null;
  let lastYield = Date.now();

  const feed = async (samples) => {
    if (kept) kept.append(samples);
    // Push in window-sized slices so that progress and cancelling stay prompt.
    for (let at = 0; at < samples.length; at += WINDOW_SAMPLES) {
      stitcher.push(samples.subarray(at, at + WINDOW_SAMPLES));
      if (Date.now() - lastYield > 30) {
        await yieldToEvents();
        lastYield = Date.now();
        if (isCancelled()) throw cancelled();
        if (expected > 0) onProgress(Math.min(0.99, stitcher.sampleCount / expected));
      }
    }
  };

  for await (const chunk of decodeFlac(flacBytes)) {
    if (isCancelled()) throw cancelled();
    resampler ??= new Resampler(chunk.sampleRate, MODEL_SAMPLE_RATE);
    levels.add(chunk.samples);
    await feed(resampler.process(chunk.samples));
  }
  if (!resampler) throw new TranscriptionError("too_short", tooShortMessage());
  await feed(resampler.flush());

  const duration = stitcher.sampleCount / MODEL_SAMPLE_RATE;
  if (stitcher.sampleCount < WINDOW_SAMPLES) throw new TranscriptionError("too_short", tooShortMessage());
  levels.verdict();
  const posteriors = stitcher.finish();
  onProgress(1);
  return { duration, posteriors, audio: kept ? kept.samples() : null };
}

const tooShortMessage = () =>
  `The take is too short to transcribe: record at least ${(WINDOW_SAMPLES / MODEL_SAMPLE_RATE).toFixed(0)} seconds.`;

function cancelled() {
  return new DOMException("Transcription cancelled", "AbortError");
}

// A macrotask: lets the worker take its messages (a cancel) between windows.
function yieldToEvents() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/** Tells silence and clipping apart from sound while the take streams past. */
class LevelCheck {
  constructor() { this.peak = 0; this.clipped = 0; this.audible = 0; }
  add(samples) {
    let peak = this.peak, clipped = 0, audible = 0;
    for (let i = 0; i < samples.length; i++) {
      const a = Math.abs(samples[i]);
      if (a > peak) peak = a;
      if (a >= CLIP_LEVEL) clipped++;
      if (a >= SILENCE_PEAK) audible++;
    }
    this.peak = peak;
    this.clipped += clipped;
    this.audible += audible;
  }
  verdict() {
    if (this.peak < SILENCE_PEAK) {
      throw new TranscriptionError("silent", "The take is silent: check the input and its level, then record again.");
    }
    if (this.clipped > MAX_CLIPPED_SHARE * this.audible) {
      throw new TranscriptionError("clipping",
        "The take is clipped throughout: turn the input level down and record again.");
    }
  }
}

/** Float32 samples appended in chunks, grown by doubling. */
class GrowingSamples {
  constructor(capacity) { this.data = new Float32Array(Math.max(capacity + 1024, 1 << 16)); this.length = 0; }
  append(samples) {
    if (this.length + samples.length > this.data.length) {
      const next = new Float32Array(Math.max(this.data.length * 2, this.length + samples.length));
      next.set(this.data.subarray(0, this.length));
      this.data = next;
    }
    this.data.set(samples, this.length);
    this.length += samples.length;
  }
  samples() { return this.data.subarray(0, this.length); }
}
