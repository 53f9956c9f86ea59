// A long take keeps, instead of its contours, the bend each pitch would take
// in each frame: the notes' bends must come out exactly the same either way.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createNotes } from "../src/transcription/note-creation.js";
import { writeBendOffsets } from "../src/transcription/pitch-bends.js";
import { CONTOUR_BINS, PITCH_COUNT } from "../src/transcription/model-geometry.js";

function randomTake(frameCount, seed) {
  let state = seed;
  const random = () => ((state = (state * 1103515245 + 12345) >>> 0) / 2 ** 32);
  const frames = new Float32Array(frameCount * PITCH_COUNT);
  const onsets = new Float32Array(frameCount * PITCH_COUNT);
  // A few held notes, far enough apart in time that some overlap none.
  for (let n = 0; n < 12; n++) {
    const pitch = Math.floor(random() * PITCH_COUNT);
    const start = Math.floor(random() * (frameCount - 40));
    onsets[start * PITCH_COUNT + pitch] = 0.9;
    for (let f = start; f < start + 10 + Math.floor(random() * 25); f++) frames[f * PITCH_COUNT + pitch] = 0.8;
  }
  // Coarse contour values, so that ties between bins occur and their order matters.
  const contours = new Float32Array(frameCount * CONTOUR_BINS).map(() => Math.round(random() * 8) / 8);
  return { frameCount, frames, onsets, contours };
}

test("notes' bends from the kept offsets equal those from the contours, edges of the range included", () => {
  for (const seed of [1, 2, 3]) {
    const take = randomTake(400, seed);
    const bendOffsets = new Int8Array(take.frameCount * PITCH_COUNT);
    writeBendOffsets(take.contours, take.frameCount, bendOffsets, 0);
    const withOffsets = { frameCount: take.frameCount, frames: take.frames, onsets: take.onsets, bendOffsets };
    for (const bendRange of [1, 2, 12]) {
      const options = { pitchBends: "non-overlapping", bendRange, melodiaTrick: false };
      const expected = createNotes(take, options);
      assert.ok(expected.some((n) => n.bends), "some notes carry bends");
      assert.deepEqual(createNotes(withOffsets, options), expected, `seed ${seed}, range ${bendRange}`);
    }
  }
});

test("offsets are written from the frame asked for, rows of one window at a time", () => {
  const take = randomTake(60, 7);
  const whole = new Int8Array(60 * PITCH_COUNT);
  writeBendOffsets(take.contours, 60, whole, 0);
  const pieces = new Int8Array(60 * PITCH_COUNT);
  writeBendOffsets(take.contours.subarray(0, 25 * CONTOUR_BINS), 25, pieces, 0);
  writeBendOffsets(take.contours.subarray(25 * CONTOUR_BINS), 35, pieces, 25);
  assert.deepEqual(pieces, whole);
  assert.ok(whole.every((o) => o >= -25 && o <= 25));
});
