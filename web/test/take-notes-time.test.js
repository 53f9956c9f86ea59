// The transcriber's options carry the host's time: notes made from the model's
// record are quantized on the project's grid and written in its beats, and the
// page's file of the same notes (the drag) is the same file.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { notesForOptions, midiForNotes } from '../src/transcription/take-notes.js';
import { describeFileStart } from '../src/transcription/host-time.js';
import { frameTime } from '../src/transcription/model-geometry.js';
import { readMidi, notesOf, tempoOf } from './helpers/read-midi.js';
import { LATE_START_AT_93 } from './helpers/take-timing.js';

const PITCHES = 88;
const LOWEST = 21;

/** The model's record of a take with notes played at `frames` ([pitch, from, to]). */
function posteriorsWith(frameCount, played) {
  const posteriors = {
    frameCount,
    frames: new Float32Array(frameCount * PITCHES),
    onsets: new Float32Array(frameCount * PITCHES),
    contours: new Float32Array(frameCount * 264),
  };
  for (const [pitch, from, to] of played) {
    for (let f = from; f < to; f++) posteriors.frames[f * PITCHES + pitch - LOWEST] = 0.8;
    posteriors.onsets[from * PITCHES + pitch - LOWEST] = 0.9;
  }
  return posteriors;
}

test('with the take\'s timing, notes are quantized on the project\'s grid and written in its beats', () => {
  const posteriors = posteriorsWith(400, [[60, 100, 130], [64, 150, 190], [67, 260, 300]]);
  const options = { timing: JSON.stringify(LATE_START_AT_93), quantize: 1 / 16, quantizeStrength: 1 };
  const { notes, midi, options: used, start } = notesForOptions(posteriors, options);
  assert.equal(notes.length, 3);
  assert.deepEqual(used.timing, LATE_START_AT_93);
  assert.equal(used.quantizeStrength, 1);
  // The first note, played about 1.16 s into the take, is just past the transport's start on beat 2 of bar 3.
  assert.ok(Math.abs(frameTime(100) - 1.16) < 0.01);
  assert.equal(describeFileStart(start), '93 BPM, 4/4, from bar 3');

  const file = readMidi(midi);
  assert.equal(tempoOf(file.tracks[0]), 60e6 / Math.round(60e6 / 93));
  const written = notesOf(file.tracks[1]);
  assert.deepEqual(written.map((n) => n.pitch), [60, 64, 67]);
  for (const note of written) {
    assert.equal(note.startTick % 120, 0, `start ${note.startTick} on the 1/16 grid of the bars`);
    assert.equal(note.endTick % 120, 0, `end ${note.endTick} on the 1/16 grid of the bars`);
  }
  assert.equal(written[0].startTick, 480 + Math.round((frameTime(100) - 1) * 1.55 * 4) * 120);

  assert.deepEqual(midiForNotes(notes, used).midi, midi, 'the page\'s file of the same notes is the same file');
});

test('half strength moves notes half way, and without timing the user\'s time counts from the take\'s start', () => {
  const posteriors = posteriorsWith(400, [[60, 105, 140]]);
  const free = notesForOptions(posteriors, { tempo: 60, quantize: 1 / 4, quantizeStrength: 0.5 });
  const played = notesForOptions(posteriors, { tempo: 60 }).notes[0].start;
  assert.ok(Math.abs(free.notes[0].start - (played + (Math.round(played) - played) / 2)) < 1e-9);
  assert.equal(describeFileStart(free.start), '60 BPM, 4/4, from bar 1');
});
