import { test } from "node:test";
import assert from "node:assert/strict";
import { WindowStitcher } from "../src/transcription/window-stitcher.js";
import {
  CONTOUR_BINS, FFT_HOP, MODEL_SAMPLE_RATE, PITCH_COUNT, WINDOW_FRAMES, WINDOW_SAMPLES,
  frameTime, framesForSamples,
} from "../src/transcription/model-geometry.js";

// A stand-in for the model that reports, for each output frame, whether the
// window's audio at that frame's hop holds sound: every pitch row carries it,
// so stitching mistakes show up as activity where the take has none.
// Windows of a run lie end to end in its input, their outputs likewise.
function fakeModel() {
  const calls = [];
  const run = (audio, count = 1) => {
    calls.push({ samples: audio.length, count });
    const frames = new Float32Array(count * WINDOW_FRAMES * PITCH_COUNT);
    for (let w = 0; w < count; w++) {
      for (let f = 0; f < WINDOW_FRAMES; f++) {
        const at = f * FFT_HOP;
        const sound = audio[w * WINDOW_SAMPLES + at] !== 0 ? 1 : 0;
        frames.fill(sound, (w * WINDOW_FRAMES + f) * PITCH_COUNT, (w * WINDOW_FRAMES + f + 1) * PITCH_COUNT);
      }
    }
    return { frames, onsets: frames, contours: new Float32Array(count * WINDOW_FRAMES * CONTOUR_BINS) };
  };
  return { run, calls };
}

function takeWithSound(seconds, from, to) {
  const audio = new Float32Array(Math.round(seconds * MODEL_SAMPLE_RATE));
  audio.fill(0.5, Math.round(from * MODEL_SAMPLE_RATE), Math.round(to * MODEL_SAMPLE_RATE));
  return audio;
}

function stitch(audio, chunkSizes, windowsPerRun = 1, lengthHint = audio.length) {
  const model = fakeModel();
  const stitcher = new WindowStitcher(model.run, lengthHint, windowsPerRun);
  let at = 0;
  for (let i = 0; at < audio.length; i++) {
    const size = chunkSizes[i % chunkSizes.length];
    stitcher.push(audio.subarray(at, at + size));
    at += size;
  }
  return { posteriors: stitcher.finish(), model };
}

test("each stitched frame reports the audio at its own time, across window edges and the take's end", () => {
  for (const windowsPerRun of [1, 2, 3]) {
    for (const [seconds, from, to] of [[8, 1, 5], [3.3, 0, 3.3], [12.7, 4.9, 12.7], [2.1, 0.5, 0.6]]) {
      const audio = takeWithSound(seconds, from, to);
      const { posteriors } = stitch(audio, [4096], windowsPerRun);
      assert.equal(posteriors.frameCount, framesForSamples(audio.length));
      for (let f = 0; f < posteriors.frameCount; f++) {
        const t = frameTime(f);
        const expected = audio[Math.round(t * MODEL_SAMPLE_RATE)] !== 0 ? 1 : 0;
        assert.equal(posteriors.frames[f * PITCH_COUNT] / posteriors.activationSteps, expected,
          `${seconds} s take, ${windowsPerRun} windows a run, frame ${f} at ${t.toFixed(3)} s`);
      }
      // The last frame lies inside the take, the next one would not.
      assert.ok(frameTime(posteriors.frameCount - 1) < seconds);
      assert.ok(frameTime(posteriors.frameCount) >= seconds - FFT_HOP / MODEL_SAMPLE_RATE);
    }
  }
});

test("activations are kept in steps of 1/65,535, from 0 to 1 whatever the model gave", () => {
  const given = [0, 1, 0.5, 0.3, 1e-6, 0.99999, -0.2, 1.7, NaN];
  const kept = [0, 65535, 32768, 19661, 0, 65534, 0, 65535, 0];
  const run = (audio, count) => {
    const frames = new Float32Array(count * WINDOW_FRAMES * PITCH_COUNT);
    for (let i = 0; i < frames.length; i++) frames[i] = given[i % PITCH_COUNT % given.length];
    return { frames, onsets: frames, contours: new Float32Array(count * WINDOW_FRAMES * CONTOUR_BINS) };
  };
  const stitcher = new WindowStitcher(run, 0, 1);
  stitcher.push(new Float32Array(3 * MODEL_SAMPLE_RATE));
  const posteriors = stitcher.finish();
  assert.equal(posteriors.activationSteps, 65535);
  for (const values of [posteriors.frames, posteriors.onsets]) {
    assert.ok(values instanceof Uint16Array);
    assert.deepEqual([...values.subarray(0, given.length)], kept);
  }
});

test("the way the audio is cut into pushes changes nothing", () => {
  const audio = takeWithSound(9.5, 2.2, 7.1);
  const whole = stitch(audio, [audio.length]).posteriors;
  for (const sizes of [[127, 4096, 3], [WINDOW_SAMPLES], [WINDOW_SAMPLES + 1, 99999]]) {
    const cut = stitch(audio, sizes).posteriors;
    assert.deepEqual(cut.frames, whole.frames, `pushes of ${sizes}`);
  }
});

test("only whole windows reach the model, no more than the take needs, at most the windows a run may take", () => {
  const audio = takeWithSound(20, 1, 19);
  for (const windowsPerRun of [1, 2, 4]) {
    const { model, posteriors } = stitch(audio, [10000], windowsPerRun);
    assert.ok(model.calls.every(({ samples, count }) => samples === count * WINDOW_SAMPLES && count <= windowsPerRun));
    const windows = model.calls.reduce((sum, { count }) => sum + count, 0);
    assert.equal(windows, Math.ceil(posteriors.frameCount / (WINDOW_FRAMES - 30)), `${windowsPerRun} windows a run`);
    if (windowsPerRun > 1) assert.ok(model.calls.filter(({ count }) => count === windowsPerRun).length >= windows / windowsPerRun - 1);
  }
});

test("runs of several windows stitch to the same record as one window at a time", () => {
  const audio = takeWithSound(15.3, 2.2, 11.9);
  const single = stitch(audio, [audio.length]).posteriors;
  for (const [windowsPerRun, sizes] of [[2, [5000]], [3, [127, 4096, 3]], [5, [audio.length]]]) {
    assert.deepEqual(stitch(audio, sizes, windowsPerRun).posteriors, single, `${windowsPerRun} windows a run`);
  }
});

test("output grows past a wrong length hint without losing frames", () => {
  const audio = takeWithSound(10, 3, 6);
  const model = fakeModel();
  const stitcher = new WindowStitcher(model.run, 1000); // far too small a hint
  stitcher.push(audio);
  const posteriors = stitcher.finish();
  const expected = stitch(audio, [audio.length]).posteriors;
  assert.deepEqual(posteriors.frames, expected.frames);
});

test("a take that grows as it is recorded, its room made ahead each time, loses no frames", () => {
  const audio = takeWithSound(30, 3, 26);
  const expected = stitch(audio, [audio.length]).posteriors;
  for (const windowsPerRun of [1, 3]) {
    const stitcher = new WindowStitcher(fakeModel().run, 0, windowsPerRun);
    for (let at = 0; at < audio.length; at += 3 * MODEL_SAMPLE_RATE) {
      const next = Math.min(audio.length, at + 3 * MODEL_SAMPLE_RATE);
      stitcher.reserve(next);
      stitcher.push(audio.subarray(at, next));
    }
    assert.deepEqual(stitcher.finish(), expected, `${windowsPerRun} windows a run`);
  }
});

test("a take being recorded has every whole window run at once, fewer than a run's worth included", () => {
  const audio = takeWithSound(9.7, 0.4, 9.5);
  const model = fakeModel();
  const stitcher = new WindowStitcher(model.run, 0, 4);
  let windowsBefore = 0;
  for (let at = 0; at < audio.length; at += 5000) {
    stitcher.push(audio.subarray(at, at + 5000));
    stitcher.runCompleteWindows();
    const taken = Math.min(audio.length, at + 5000);
    // Every window whose audio is in has run, and no other.
    const whole = Math.max(0, Math.floor((taken + 15 * FFT_HOP - WINDOW_SAMPLES) / (WINDOW_SAMPLES - 30 * FFT_HOP)) + 1);
    assert.equal(stitcher.completeWindows, whole, `${taken} samples`);
    assert.ok(stitcher.completeWindows >= windowsBefore);
    windowsBefore = stitcher.completeWindows;
  }
  assert.deepEqual(stitcher.finish(), stitch(audio, [audio.length]).posteriors);
});
