import { test } from "node:test";
import assert from "node:assert/strict";
import { NoteCursor, bendSteps, envelopePoints, midiToFrequency } from "../src/ui/synth-schedule.js";
import { writeMidiFile } from "../src/transcription/midi-file.js";
import { readMidi } from "./helpers/read-midi.js";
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

test("a bent note plays the frequencies its MIDI file bends it to, at the file's times", () => {
  // Up a semitone, back, then down a whole tone, over a 1 s note with a bend range of 2 semitones;
  // repeated values, and bends before the start and after the end, as the file may have them.
  const start = 1, end = 2, pitch = 69, bendRange = 2;
  const bends = { times: Float32Array.of(0.9, 1, 1.25, 1.5, 1.75, 2.5), values: Int16Array.of(0, 4096, 4096, 0, -8192, -8192) };
  const hz = (semitones) => 440 * 2 ** (semitones / 12);
  const rounded = (steps) => steps.map(([time, frequency]) => [Math.round(time * 1000) / 1000, Math.round(frequency * 100) / 100]);
  const steps = bendSteps(pitch, bends, bendRange, start, end).map(({ time, frequency }) => [time, frequency]);
  assert.deepEqual(rounded(steps), rounded([[1, hz(1)], [1.5, 440], [1.75, hz(-2)], [2, 440]]),
    "bent from the start, back, down, and the note's own pitch again for its release");

  // The file's pitch-bend events, read back, are the same steps (within a tick).
  const tempo = 120, ticksPerQuarter = 480;
  const midi = readMidi(writeMidiFile([{ pitch, start, end, velocity: 100, bends }], { tempo, bendRange, ticksPerQuarter }));
  const seconds = (tick) => tick / ((tempo / 60) * ticksPerQuarter);
  const fileSteps = midi.tracks[1].filter((e) => e.type === "channel" && (e.status & 0xf0) === 0xe0)
    .map((e) => [seconds(e.tick), hz(((((e.data[1] << 7) | e.data[0]) - 8192) * bendRange) / 8192)]);
  assert.equal(fileSteps.length, steps.length);
  fileSteps.forEach(([time, frequency], i) => {
    assert.ok(Math.abs(time - steps[i][0]) <= seconds(1) + 1e-9, `step ${i}: the file at ${time} s, the preview at ${steps[i][0]} s`);
    assert.ok(Math.abs(frequency - steps[i][1]) < 0.01, `step ${i}: the file plays ${frequency} Hz, the preview ${steps[i][1]} Hz`);
  });
});

test("a note without bends, or bent by nothing, plays its own pitch throughout", () => {
  assert.deepEqual(bendSteps(60, null, 2, 3, 4), [{ time: 3, frequency: midiToFrequency(60) }]);
  assert.deepEqual(bendSteps(60, { times: Float32Array.of(3, 3.5), values: Int16Array.of(0, 0) }, 2, 3, 4),
    [{ time: 3, frequency: midiToFrequency(60) }]);
});
