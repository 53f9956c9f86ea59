import { test } from "node:test";
import assert from "node:assert/strict";
import { columnPeaks, peakEnvelope } from "../src/ui/waveform.js";

test("the envelope keeps each bin's loudest sample, either sign, and a short last bin", () => {
  const samples = Float32Array.from([0.1, -0.5, 0.2, 0.3, 0, -0.05, 0.9]);
  const { binSeconds, peaks } = peakEnvelope(samples, 100, 50);   // 2 samples a bin
  assert.equal(binSeconds, 0.02);
  assert.deepEqual([...peaks].map((p) => Math.round(p * 100) / 100), [0.5, 0.3, 0.05, 0.9]);
  // The same take as the 16-bit samples the transcriber hands over for playback.
  const int16 = Int16Array.from(samples, (v) => Math.round(v * 32767));
  assert.deepEqual([...peakEnvelope(int16, 100, 50).peaks].map((p) => Math.round(p * 100) / 100), [0.5, 0.3, 0.05, 0.9]);
  assert.equal(peakEnvelope(Int16Array.of(-32767, 32767), 100, 50).peaks[0], 1);
});

test("each pixel column shows the loudest bin under it, zoomed out or in", () => {
  // 1 s at 10 bins a second: silence but for one loud bin at 0.5..0.6 s.
  const envelope = { binSeconds: 0.1, peaks: Float32Array.from([0, 0, 0, 0, 0, 1, 0, 0, 0, 0]) };
  assert.deepEqual([...columnPeaks(envelope, 0, 5, 5)], [0, 0, 1, 0, 0], "5 columns of 0.2 s: the loud bin is not lost");
  const zoomed = columnPeaks(envelope, 0.45, 100, 20);   // 0.01 s a column
  assert.deepEqual([...zoomed].map((p, x) => (p ? x : -1)).filter((x) => x >= 0), [5, 6, 7, 8, 9, 10, 11, 12, 13, 14]);
  assert.deepEqual([...columnPeaks(envelope, 0.9, 10, 4)], [0, 0, 0, 0], "past the take's end");
});
