import { test } from "node:test";
import assert from "node:assert/strict";
import { lowerBound, noteAt, notesAround, toNoteTable, velocityFraction } from "../src/ui/note-table.js";

// Deterministic pseudo-random notes: a long take with overlapping notes of very different lengths.
function randomNotes(count, seed = 1) {
  let s = seed;
  const rand = () => ((s = (s * 1103515245 + 12345) % 2147483648) / 2147483648);
  return Array.from({ length: count }, () => {
    const start = rand() * 930;
    const length = rand() < 0.02 ? rand() * 20 : rand() * 0.8;
    return { pitch: 21 + Math.floor(rand() * 88), start, end: start + length, velocity: 1 + Math.floor(rand() * 126) };
  });
}

test("lowerBound finds the first entry not below the value", () => {
  const sorted = new Float64Array([0, 1, 1, 1, 2.5, 7]);
  const cases = [[-1, 0], [0, 0], [0.5, 1], [1, 1], [1.01, 4], [2.5, 4], [7, 5], [8, 6]];
  for (const [value, index] of cases) assert.equal(lowerBound(sorted, value), index, `value ${value}`);
  assert.equal(lowerBound(new Float64Array(0), 3), 0);
});

test("the table holds the notes sorted by start with their extent", () => {
  const table = toNoteTable([
    { pitch: 64, start: 2, end: 2.5, velocity: 100 },
    { pitch: 60.4, start: 0.5, end: 4, velocity: 64 },
    { pitch: 72, start: 1, end: 0.9, velocity: 127 },   // end before start: an empty note, not a negative one
  ]);
  assert.deepEqual([...table.start], [0.5, 1, 2]);
  assert.deepEqual([...table.pitch], [60, 72, 64]);
  assert.deepEqual([...table.end], [4, 1, 2.5]);
  assert.equal(table.maxLength, 3.5);
  assert.deepEqual([table.lowPitch, table.highPitch], [60, 72]);
});

test("MIDI velocity reads as a fraction of the loudest", () => {
  const cases = [[127, 1], [64, 64 / 127], [1, 1 / 127], [0, 0], [-3, 0], [NaN, 0], [300, 1]];
  for (const [velocity, fraction] of cases) assert.ok(Math.abs(velocityFraction(velocity) - fraction) < 1e-6, `${velocity}`);
});

test("notesAround holds exactly the notes sounding in a window, wherever they started", () => {
  const notes = randomNotes(5000);
  const table = toNoteTable(notes);
  const windows = [[0, 5], [100, 100.5], [455.25, 470], [925, 931], [-10, 0.01], [300, 300]];
  for (const [t0, t1] of windows) {
    const [from, to] = notesAround(table, t0, t1);
    const found = [];
    for (let i = from; i < to; i++) if (table.end[i] > t0) found.push(`${table.start[i]}:${table.pitch[i]}`);
    const expected = notes.filter((n) => n.start < t1 && n.end > t0)
      .sort((a, b) => a.start - b.start).map((n) => `${n.start}:${n.pitch}`);
    assert.deepEqual(found, expected, `window ${t0}..${t1}`);
    assert.ok(to - from < 200, "the range stays near the window, not the whole take");
  }
});

test("noteAt finds the note under a time and pitch, the latest one where notes of a pitch overlap", () => {
  const table = toNoteTable([
    { pitch: 60, start: 0, end: 10, velocity: 50 },   // long note, overlapped by a later one
    { pitch: 60, start: 4, end: 5, velocity: 90 },
    { pitch: 64, start: 4, end: 4.5, velocity: 70 },
  ]);
  const velocityAt = (time, pitch) => { const i = noteAt(table, time, pitch); return i < 0 ? null : Math.round(table.velocity[i] * 127); };
  const cases = [[2, 60, 50], [4.5, 60, 90], [5, 60, 50], [4.2, 64, 70], [4.5, 64, null], [10, 60, null], [4.2, 62, null], [-1, 60, null]];
  for (const [time, pitch, velocity] of cases) assert.equal(velocityAt(time, pitch), velocity, `${time} s, pitch ${pitch}`);
});
