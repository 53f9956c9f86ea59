// Cuts a stream of model-rate audio into the model's overlapping windows and
// stitches the windows' outputs into one frame-by-frame record of the take.
// Each window keeps only its middle frames: the model sees too little context
// at a window's edges, so the overlap is dropped there.
import {
  CONTOUR_BINS, FRAMES_PER_WINDOW, HALF_OVERLAP_FRAMES, HOP_SAMPLES, LEAD_IN_SAMPLES,
  PITCH_COUNT, WINDOW_SAMPLES, framesForSamples,
} from "./model-geometry.js";

export class WindowStitcher {
  /**
   * `runWindow(window)` runs the model on one window (Float32Array of
   * WINDOW_SAMPLES) and returns `{ frames, onsets, contours }` for it.
   * `expectedSamples` sizes the output up front when the take's length is known.
   */
  constructor(runWindow, expectedSamples = 0) {
    this.runWindow = runWindow;
    this.pending = new Float32Array(WINDOW_SAMPLES * 2);
    this.pendingLength = LEAD_IN_SAMPLES; // the lead-in zeros are already there
    this.samplesIn = 0;
    this.windowsDone = 0;
    this.capacity = 0;
    this.posteriors = { frameCount: 0, frames: null, onsets: null, contours: null };
    this.grow(Math.max(FRAMES_PER_WINDOW, framesForSamples(expectedSamples) + FRAMES_PER_WINDOW));
  }

  /** Model-rate samples taken so far. */
  get sampleCount() { return this.samplesIn; }

  /** Takes the next samples; runs every window they complete. */
  push(samples) {
    let offset = 0;
    while (offset < samples.length) {
      const take = Math.min(samples.length - offset, this.pending.length - this.pendingLength);
      this.pending.set(samples.subarray(offset, offset + take), this.pendingLength);
      this.pendingLength += take;
      offset += take;
      this.samplesIn += take;
      while (this.pendingLength >= WINDOW_SAMPLES) this.runNextWindow();
    }
  }

  /** Runs the windows still needed to cover the take's end; returns the posteriors. */
  finish() {
    const frameCount = framesForSamples(this.samplesIn);
    while (this.windowsDone * FRAMES_PER_WINDOW < frameCount) {
      this.pending.fill(0, this.pendingLength, WINDOW_SAMPLES); // silence after the take
      this.pendingLength = WINDOW_SAMPLES;
      this.runNextWindow();
    }
    const p = this.posteriors;
    return {
      frameCount,
      frames: p.frames.subarray(0, frameCount * PITCH_COUNT),
      onsets: p.onsets.subarray(0, frameCount * PITCH_COUNT),
      contours: p.contours.subarray(0, frameCount * CONTOUR_BINS),
    };
  }

  runNextWindow() {
    const out = this.runWindow(this.pending.subarray(0, WINDOW_SAMPLES));
    const first = this.windowsDone * FRAMES_PER_WINDOW;
    if (first + FRAMES_PER_WINDOW > this.capacity) this.grow(this.capacity * 2);
    const p = this.posteriors;
    const keep = (from, to, width) => to.set(
      from.subarray(HALF_OVERLAP_FRAMES * width, (HALF_OVERLAP_FRAMES + FRAMES_PER_WINDOW) * width), first * width);
    keep(out.frames, p.frames, PITCH_COUNT);
    keep(out.onsets, p.onsets, PITCH_COUNT);
    keep(out.contours, p.contours, CONTOUR_BINS);
    this.windowsDone++;
    p.frameCount = first + FRAMES_PER_WINDOW;
    this.pending.copyWithin(0, HOP_SAMPLES, this.pendingLength);
    this.pendingLength -= HOP_SAMPLES;
  }

  grow(frames) {
    const p = this.posteriors;
    const resized = (old, width) => {
      const next = new Float32Array(frames * width);
      if (old) next.set(old.subarray(0, this.capacity * width));
      return next;
    };
    p.frames = resized(p.frames, PITCH_COUNT);
    p.onsets = resized(p.onsets, PITCH_COUNT);
    p.contours = resized(p.contours, CONTOUR_BINS);
    this.capacity = frames;
  }
}
