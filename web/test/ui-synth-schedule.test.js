import { test } from "node:test";
import assert from "node:assert/strict";
import { NoteCursor, envelopePoints, midiToFrequency } from "../src/ui/synth-schedule.js";
import { toNoteTable } from "../src/ui/note-table.js";

const ADSR = { attack: 0.01, decay: 0.1, sustain: 0.5, release: 0.2 };
const round = (points) => points.map(({ time, value }) => [Math.round(time * 1e6) / 1e6, Math.round(value * 1e6) / 1e6]);

test("the envelope rises, decays to sustain, holds and releases after the note", () => {
  assert.deepEqual(round(envelopePoints(1, 2, 0.8, ADSR)),
    [[1, 0], [1.01, 0.8], [1.11, 0.4], [2, 0.4], [2.2, 0]]);
});

test("a short note releases from where its envelope got to", () => {
  assert.deepEqual(round(envelopePoints(1, 1.06, 0.8, ADSR)),   // halfway through the decay
    [[1, 0], [1.01, 0.8], [1.06, 0.6], [1.26, 0]]);
  assert.deepEqual(round(envelopePoints(1, 1.005, 0.8, ADSR)),  // halfway through the attack
    [[1, 0], [1.005, 0.4], [1.205, 0]]);
  assert.deepEqual(round(envelopePoints(1, 1, 0.8, ADSR)), [[1, 0], [1, 0], [1.2, 0]]);
  for (const end of [1, 1.005, 1.01, 1.06, 1.11, 3]) {
    const times = envelopePoints(1, end, 1, ADSR).map((p) => p.time);
    assert.deepEqual(times, [...times].sort((a, b) => a - b), "points never go back in time");
  }
});

test("frequencies follow equal temperament from A4 = 440 Hz", () => {
  assert.equal(midiToFrequency(69), 440);
  assert.equal(midiToFrequency(81), 880);
  assert.ok(Math.abs(midiToFrequency(60) - 261.6256) < 1e-3);
});

test("the cursor hands out every note once, in small batches, from any start point", () => {
  const notes = [
    { pitch: 60, start: 0, end: 10 },     // long: still sounding at 5 s
    { pitch: 62, start: 1, end: 2 },
    { pitch: 64, start: 4.5, end: 5.5 },  // sounding at 5 s
    { pitch: 65, start: 4.9, end: 5 },    // ends exactly at 5 s: not sounding
    { pitch: 67, start: 6, end: 7 },
    { pitch: 69, start: 8, end: 9 },
  ];
  const table = toNoteTable(notes);
  const cursor = new NoteCursor(table);
  cursor.seek(5);
  const pitches = (batch) => batch.map((i) => table.pitch[i]);
  assert.deepEqual(pitches(cursor.takeUntil(5.3)), [60, 64]);
  assert.deepEqual(pitches(cursor.takeUntil(5.6)), []);
  assert.deepEqual(pitches(cursor.takeUntil(8)), [67], "a note starting at the batch's end waits for the next");
  assert.equal(cursor.done, false);
  assert.deepEqual(pitches(cursor.takeUntil(100)), [69]);
  assert.equal(cursor.done, true);

  cursor.seek(0);
  const all = [];
  for (let t = 0.25; !cursor.done; t += 0.25) all.push(...cursor.takeUntil(t));
  assert.deepEqual(pitches(all), [60, 62, 64, 65, 67, 69]);
});
