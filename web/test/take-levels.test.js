import { test } from "node:test";
import assert from "node:assert/strict";
import { noteSettingsFor, suggestedLevels } from "../src/transcription/take-levels.js";
import { normaliseOptions } from "../src/transcription/default-options.js";

const PITCHES = 88;

/** A take whose onset output has one peak of each given strength, on pitches and frames of their own, over faint noise. */
function takeWithOnsetPeaks(peaks, steps = 65535) {
  const frameCount = 20 + peaks.length * 10;
  const onsets = new Uint16Array(frameCount * PITCHES);
  for (let i = 0; i < onsets.length; i++) onsets[i] = ((i * 7919) % 1000) / 1000 * 0.2 * steps; // below the counted floor
  peaks.forEach((value, i) => { onsets[(10 + i * 10) * PITCHES + (i % PITCHES)] = Math.round(value * steps); });
  return { frameCount, onsets, frames: new Uint16Array(frameCount * PITCHES), activationSteps: steps };
}

test("the onset threshold follows the strength of the take's strong onset peaks, within its range", () => {
  const cases = [
    ["a piano: peaks near 1", Array(40).fill(0.95), 0.8],
    ["a voice in a room: peaks near 0.75", Array(40).fill(0.75), 0.675],
    ["a bowed string: weak peaks", Array(40).fill(0.45), 0.6],
    ["mostly weak, a tenth strong", [...Array(36).fill(0.4), ...Array(4).fill(0.85)], 0.6],
    ["a fifth strong", [...Array(32).fill(0.4), ...Array(8).fill(0.85)], 0.765],
    ["no peaks at all", [], 0.8],
  ];
  for (const [what, peaks, expected] of cases) {
    const { onsetThreshold, frameThreshold } = suggestedLevels(takeWithOnsetPeaks(peaks));
    assert.ok(Math.abs(onsetThreshold - expected) < 0.002, `${what}: ${onsetThreshold}`);
    assert.equal(frameThreshold, 0.5);
  }
});

test("the sensitivities move the thresholds from the take's own by as much as they move from their defaults", () => {
  const take = takeWithOnsetPeaks(Array(40).fill(0.75));
  const near = (a, b) => Math.abs(a - b) < 0.002; // peaks are counted in steps of 1/1000
  const cases = [
    [{}, 0.5, 0.675],
    [{ noteSensitivity: 0.7 }, 0.3, 0.675],
    [{ noteSensitivity: 0.2, splitSensitivity: 0.5 }, 0.8, 0.375],
    [{ noteSensitivity: 0.99, splitSensitivity: 0.99 }, 0.01, 0.01],
    [{ noteSensitivity: 0.01, splitSensitivity: 0.01 }, 0.99, 0.865],
  ];
  for (const [controls, frame, onset] of cases) {
    const settings = noteSettingsFor(take, normaliseOptions(controls));
    assert.ok(near(settings.frameThreshold, frame) && near(settings.onsetThreshold, onset),
      `${JSON.stringify(controls)}: frame ${settings.frameThreshold}, onset ${settings.onsetThreshold}`);
    assert.ok(settings.sustainThreshold > 0 && settings.sustainThreshold <= settings.frameThreshold);
  }
  // A note from an onset is held below the frame threshold by a share of it, so that at a high
  // sensitivity it is not held down to the take's noise.
  const shares = cases.map(([controls]) => {
    const { sustainThreshold, frameThreshold } = noteSettingsFor(take, normaliseOptions(controls));
    return Math.round((sustainThreshold / frameThreshold) * 1000) / 1000;
  });
  assert.equal(new Set(shares).size, 1, `sustain shares ${shares}`);
});
