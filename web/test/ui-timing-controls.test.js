import { test } from "node:test";
import assert from "node:assert/strict";

import { tempoFromTaps, describeHostTime } from "../src/ui/timing-controls.js";
import { hostTiming, LATE_START_AT_93 } from "./helpers/take-timing.js";

test("tapped tempo: from the taps since the last pause, the last eight at most", () => {
  const cases = [
    [[], null],
    [[1000], null],
    [[0, 500], 120],
    [[0, 645, 1290, 1935], 93.0232558139535],
    [[0, 500, 5000, 5750, 6500], 80],                    // a pause starts a new count
    [[0, 400, 800, 1400, 2000, 2600, 3200, 3800, 4400, 5000], 100],   // the old pace has gone
    [[0, 100], 300],
    [[0, 1999, 3998], 30.015007503751876],
  ];
  for (const [times, bpm] of cases) {
    const tempo = tempoFromTaps(times);
    if (bpm === null) assert.equal(tempo, null, JSON.stringify(times));
    else assert.ok(Math.abs(tempo - bpm) < 1e-9, `${JSON.stringify(times)}: ${tempo}`);
  }
});

test("what the host reported, for people", () => {
  assert.equal(describeHostTime(LATE_START_AT_93), "The host: 93 BPM, 4/4.");
  assert.equal(describeHostTime(hostTiming([
    { at: 0, ppq: 0, bpm: 120 }, { at: 10, ppq: 20, bpm: 90 },
  ])), "The host: 120 BPM, 4/4 (the tempo or time signature changes during the take).");
  assert.equal(describeHostTime(hostTiming([
    { at: 0, ppq: 0, bpm: 120 }, { at: 8, ppq: 0, bpm: 120 },          // a loop back to the start
  ])), "The host: 120 BPM, 4/4 (the transport stopped or jumped during the take).");
  assert.equal(describeHostTime(hostTiming([
    { at: 0, ppq: 0, bpm: 120 }, { at: 8, playing: false, ppq: 16, bpm: 120 },
  ])), "The host: 120 BPM, 4/4 (the transport stopped or jumped during the take).");
  assert.equal(describeHostTime(hostTiming([{ at: 0, ppq: 0, bpm: 92.5, numerator: 6, denominator: 8 }])), "The host: 92.5 BPM, 6/8.");
  assert.equal(describeHostTime(hostTiming([], { host: false })), "No host: the notes use your tempo and time signature.");
  assert.equal(describeHostTime(null), "No host: the notes use your tempo and time signature.");
  assert.equal(describeHostTime(hostTiming([{ at: 0, ppq: null, bpm: null }])), "The host gave no tempo for this take: the notes use yours.");
});
