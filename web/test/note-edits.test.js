import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import { snapToScale, quantize, SCALES, KEY_NAMES } from '../src/transcription/note-edits.js';

function note(pitch, start, end, extra = {}) {
  return { pitch, start, end, velocity: 80, amplitude: 0.6, bends: null, ...extra };
}

function evenBends(start, end, values) {
  const times = new Float32Array(values.length);
  for (let i = 0; i < values.length; i++) times[i] = start + ((end - start) * i) / (values.length - 1);
  return { times, values: Int16Array.from(values) };
}

const near = (actual, expected, message) => assert.ok(Math.abs(actual - expected) < 1e-9,
  `${message}: ${actual} is not ${expected}`);

describe('snap to scale', () => {
  test('each pitch moves to the nearest pitch of the scale, down when halfway', () => {
    const cases = [
      // key, scale, pitch in, pitch out
      [0, 'chromatic', 61, 61],
      [0, 'major', 60, 60],
      [0, 'major', 61, 60],
      [0, 'major', 66, 65],
      [0, 'major', 70, 69],
      [2, 'major', 60, 59],          // D major: C lies between B and C#
      [2, 'major', 65, 64],
      [11, 'major', 60, 59],
      [9, 'minor', 61, 60],
      [9, 'minor', 68, 67],
      [9, 'harmonic-minor', 68, 68],
      [9, 'harmonic-minor', 67, 68], // G is nearer G# than F
      [0, 'pentatonic-major', 65, 64],
      [0, 'pentatonic-major', 66, 67],
      [0, 'pentatonic-major', 71, 72],
      [9, 'pentatonic-minor', 70, 69],
      [9, 'pentatonic-minor', 71, 72],
      [9, 'pentatonic-minor', 66, 67],
      [9, 'pentatonic-minor', 65, 64],
      [0, 'blues', 62, 63],
      [0, 'blues', 66, 66],
      [0, 'blues', 68, 67],
      [0, 'blues', 69, 70],
      [0, 'blues', 71, 70],
      [2, 'dorian', 61, 60],
      [2, 'dorian', 66, 65],
      [2, 'dorian', 71, 71],
      [7, 'mixolydian', 66, 65],
      [7, 'mixolydian', 65, 65],
      [8, 'pentatonic-major', 127, 125], // the nearer A-flat above would not be a MIDI pitch
    ];
    for (const [key, scale, pitch, expected] of cases) {
      const [snapped] = snapToScale([note(pitch, 0, 1)], { key, scale });
      assert.equal(snapped.pitch, expected, `${KEY_NAMES[key]} ${scale}: ${pitch}`);
    }
  });

  test('every listed scale holds its key note and can be snapped to', () => {
    assert.equal(KEY_NAMES.length, 12);
    for (const { id } of SCALES) {
      for (let key = 0; key < 12; key++) {
        assert.equal(snapToScale([note(60 + key, 0, 1)], { key, scale: id })[0].pitch, 60 + key, `${id} in ${key}`);
      }
    }
  });

  test('notes that land overlapping on one pitch become one; touching ones stay apart', () => {
    const notes = [
      note(60, 0, 1, { velocity: 50 }),
      note(61, 0.5, 1.5, { velocity: 90 }),
      note(67, 2, 3),
      note(68, 3, 4),                 // A-flat goes down to G, right where the G before it ends
      note(65, 4, 5),
      note(66, 4.5, 5.5),
    ];
    const snapped = snapToScale(notes, { key: 0, scale: 'major' });
    assert.deepEqual(snapped.map(({ pitch, start, end, velocity }) => [pitch, start, end, velocity]), [
      [60, 0, 1.5, 90],
      [67, 2, 3, 80],
      [67, 3, 4, 80],
      [65, 4, 5.5, 80],
    ]);
  });

  test('bends stay with a note that is moved alone and go from notes that merge', () => {
    const bends = evenBends(0, 1, [0, 100, 200]);
    const notes = [note(61, 0, 1, { bends }), note(65, 2, 3, { bends }), note(66, 2.5, 3.5, { bends })];
    const snapped = snapToScale(notes, { key: 0, scale: 'major' });
    assert.deepEqual(snapped.map((n) => [n.pitch, n.bends && [...n.bends.values]]), [[60, [0, 100, 200]], [65, null]]);
  });

  test('the notes given are left as they were', () => {
    const notes = [note(61, 0, 1, { bends: evenBends(0, 1, [1, 2]) }), note(61, 0.5, 2)];
    const before = structuredClone(notes);
    snapToScale(notes, { key: 0, scale: 'major' });
    assert.deepEqual(notes, before);
  });

  test('an unknown scale or a key outside 0..11 is refused', () => {
    assert.throws(() => snapToScale([note(60, 0, 1)], { key: 0, scale: 'lydian-augmented' }));
    assert.throws(() => snapToScale([note(60, 0, 1)], { key: 12, scale: 'major' }));
  });
});

describe('quantize', () => {
  test('starts and ends move to the nearest grid line', () => {
    const cases = [
      // tempo, grid, [start, end] in, [start line, end line] out
      [120, 1 / 16, [0.06, 0.44], [0, 4]],        // grid lines every 0.125 s
      [120, 1 / 16, [1.2, 1.31], [10, 10 + 1]],
      [120, 1 / 4, [0.26, 1.2], [1, 2]],          // every 0.5 s
      [90, 1 / 12, [0.5, 1.1], [2, 5]],           // eighth triplets at 90: every 2/9 s
      [90, 1 / 12, [3.05, 3.4], [14, 15]],
      [90, 1 / 8, [0.9, 2.1], [3, 6]],            // every 1/3 s
    ];
    for (const [tempo, grid, [start, end], [startLine, endLine]] of cases) {
      const step = (grid * 4 * 60) / tempo;
      const [moved] = quantize([note(60, start, end)], { tempo, grid });
      const label = `${tempo} bpm, 1/${Math.round(1 / grid)}, ${start}..${end}`;
      near(moved.start, startLine * step, label);
      near(moved.end, endLine * step, label);
    }
  });

  test('no note shrinks below one grid step, however short it was', () => {
    for (const [tempo, grid] of [[120, 1 / 16], [75, 1 / 12], [180, 1 / 32]]) {
      const step = (grid * 4 * 60) / tempo;
      const notes = [];
      for (let i = 0; i < 200; i++) notes.push(note(30 + (i % 60), i * 0.0173, i * 0.0173 + (i % 7) * 0.004));
      for (const moved of quantize(notes, { tempo, grid })) {
        assert.ok(moved.end - moved.start >= step - 1e-9, `${tempo} bpm: ${moved.start}..${moved.end}`);
        near(Math.round(moved.start / step) * step, moved.start, 'start on the grid');
        near(Math.round(moved.end / step) * step, moved.end, 'end on the grid');
      }
    }
  });

  test('notes on one pitch that land overlapping become one', () => {
    const moved = quantize([note(60, 0.01, 0.05, { velocity: 40 }), note(60, 0.06, 0.1, { velocity: 70 }),
      note(62, 0.06, 0.1)], { tempo: 120, grid: 1 / 16 });
    assert.deepEqual(moved.map(({ pitch, start, end, velocity }) => [pitch, start, end, velocity]),
      [[60, 0, 0.125, 70], [62, 0, 0.125, 80]]);
  });

  test('bends move with the note start; those past the new end are dropped', () => {
    const kept = quantize([note(60, 0.06, 0.44, { bends: evenBends(0.06, 0.44, [0, 10, 20, 30]) })],
      { tempo: 120, grid: 1 / 16 })[0];
    assert.deepEqual([...kept.bends.values], [0, 10, 20, 30]);
    assert.ok(Math.abs(kept.bends.times[0]) < 1e-6, 'first bend at the new start');
    assert.ok(Math.abs(kept.bends.times[3] - 0.38) < 1e-6);

    const cut = quantize([note(60, 0.2, 0.56, { bends: evenBends(0.2, 0.56, [1, 2, 3, 4, 5]) })],
      { tempo: 120, grid: 1 / 16 })[0];
    near(cut.start, 0.25, 'start');
    near(cut.end, 0.5, 'end');
    assert.deepEqual([...cut.bends.values], [1, 2, 3]);
    assert.ok(Math.abs(cut.bends.times[2] - 0.43) < 1e-6);
  });

  test('a bend on the very end of a note that moves whole is kept', () => {
    const [moved] = quantize([note(60, 0.15, 0.4, { bends: evenBends(0.15, 0.4, [5, 6]) })],
      { tempo: 120, grid: 1 / 8 });
    near(moved.end - moved.start, 0.25, 'length');
    assert.deepEqual([...moved.bends.values], [5, 6]);
  });

  test('the notes given are left as they were', () => {
    const notes = [note(60, 0.2, 0.56, { bends: evenBends(0.2, 0.56, [1, 2, 3]) }), note(60, 0.3, 0.7)];
    const before = structuredClone(notes);
    quantize(notes, { tempo: 100, grid: 1 / 8 });
    assert.deepEqual(notes, before);
  });

  test('a tempo or grid that is not positive is refused', () => {
    assert.throws(() => quantize([], { tempo: 0, grid: 1 / 16 }));
    assert.throws(() => quantize([], { tempo: 120, grid: 0 }));
    assert.throws(() => quantize([], { tempo: 120 }));
  });
});
