import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import { quantize } from '../src/transcription/quantize.js';
import { createTimeMap } from '../src/transcription/host-time.js';
import { hostTiming, LATE_START_AT_93 } from './helpers/take-timing.js';
import { note, evenBends, near } from './helpers/notes.js';

describe('quantize to the host\'s bars and beats', () => {
  // The take's first sample is a tenth of a quarter past beat 2 of bar 3: a grid
  // counted from the Record press would be off the project's grid by that much.
  const offGridTake = hostTiming([{ at: 0, ppq: 9.1, barPpq: 8, bpm: 93 }]);
  const tempoChange = hostTiming([{ at: 0, ppq: 0, barPpq: 0, bpm: 120 }, { at: 2, ppq: 4, barPpq: 4, bpm: 60 }]);
  const loop = hostTiming([{ at: 0, ppq: 14, barPpq: 12, bpm: 120 }, { at: 4, ppq: 16, barPpq: 16, bpm: 120 }]);
  const loopOffBar = hostTiming([{ at: 0, ppq: 14, barPpq: 12, bpm: 120 }, { at: 4, ppq: 16.05, barPpq: 16, bpm: 120 }]);
  const sevenEight = hostTiming([{ at: 0, ppq: 0, barPpq: 0, bpm: 120, numerator: 7, denominator: 8 }]);

  const cases = [
    // name, timing, grid, strength, note [start, end] in the DAW's quarter notes, expected [start, end]
    ['1/16 on the project\'s grid, not the take\'s', offGridTake, 1 / 16, 1, [9.1, 9.6], [9, 9.5]],
    ['1/4', offGridTake, 1 / 4, 1, [9.6, 10.7], [10, 11]],
    ['half strength goes half way', offGridTake, 1 / 16, 0.5, [9.2, 9.6], [9.225, 9.55]],
    ['no strength leaves the note', offGridTake, 1 / 16, 0, [9.2, 9.6], [9.2, 9.6]],
    ['eighth triplets', offGridTake, 1 / 12, 1, [9.3, 9.9], [9 + 1 / 3, 10]],
    ['sixteenth triplets', offGridTake, 1 / 24, 1, [9.26, 9.4], [9 + 1 / 3, 9.5]],
    ['a short note keeps one step', offGridTake, 1 / 16, 1, [9.2, 9.25], [9.25, 9.5]],
    ['Record before the transport rolled', LATE_START_AT_93, 1 / 16, 1, [7.76, 8.1], [7.75, 8]],
    ['after a tempo change', tempoChange, 1 / 8, 1, [4.7, 5.2], [4.5, 5]],
    ['after a loop jump, on the bars after it', loop, 1 / 4, 1, [16.4, 16.9], [16, 17]],
    ['never back over the jump into the pass before', loopOffBar, 1 / 4, 1, [16.1, 16.4], [16.05, 17]],
    ['7/8: the bar line comes before the next whole beat', sevenEight, 1 / 4, 1, [3.4, 4.4], [3.5, 4.5]],
  ];
  for (const [name, timing, grid, strength, [startQ, endQ], [wantStart, wantEnd]] of cases) {
    test(name, () => {
      const map = createTimeMap(timing);
      // The note played at those quarter notes, on the stretch of the take where they were last reached.
      const start = map.secondsFrom(startQ, timing.events.at(-1).sample / timing.sampleRate + 0.01);
      const end = map.secondsFrom(endQ, start);
      const [moved] = quantize([note(60, start, end)], { grid, strength, timeMap: map });
      near(map.quarterAt(moved.start), wantStart, 'start');
      near(map.quarterFrom(moved.end, moved.start), wantEnd, 'end');
    });
  }

  test('without a host the grid starts at the take\'s start at the user\'s tempo', () => {
    const map = createTimeMap(null, { tempo: 90 });
    const [moved] = quantize([note(60, 0.69, 1.1)], { grid: 1 / 8, timeMap: map });
    near(moved.start, 2 / 3, 'start');
    near(moved.end, 1, 'end');
  });
});

describe('quantize at a tempo', () => {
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
