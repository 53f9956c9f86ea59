import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import { snapToScale, SCALES, KEY_NAMES } from '../src/transcription/note-edits.js';
import { note, evenBends } from './helpers/notes.js';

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
