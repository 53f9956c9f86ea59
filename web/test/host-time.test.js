import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import {
  parseTakeTiming, createTimeMap, fileStart, describeFileStart, normaliseTimeOptions, MAX_TIMING_EVENTS,
} from '../src/transcription/host-time.js';
import { hostTiming, LATE_START_AT_93, SAMPLE_RATE } from './helpers/take-timing.js';

const near = (actual, expected, label) =>
  assert.ok(Math.abs(actual - expected) < 1e-9, `${label}: ${actual} is not ${expected}`);

describe('the timing from the plugin is checked', () => {
  test('text that is no timing gives null', () => {
    for (const text of ['', 'null', '[]', '{}', '{"host":"yes","sampleRate":48000}', '{"host":true,"sampleRate":0}',
      '{"host":true,"sampleRate":48000', 'x'.repeat(2 << 20), '{"host":true,"sampleRate":1e400}']) {
      assert.equal(parseTakeTiming(text), null, text.slice(0, 60));
    }
  });

  test('bad events are dropped, bad fields become null, events come sorted and at most 512', () => {
    const timing = parseTakeTiming(JSON.stringify({
      host: true, sampleRate: 44100, length: 1000, dropped: 3,
      events: [
        { sample: 500, playing: true, ppq: 4, barPpq: 4, bpm: 100, numerator: 3, denominator: 4 },
        { sample: -1, playing: true, ppq: 0, bpm: 100 },
        'an event',
        null,
        { sample: 0, playing: 'yes', ppq: 'one', barPpq: null, bpm: 0, numerator: 1.5, denominator: 3 },
      ],
    }));
    assert.deepEqual(timing, {
      host: true, sampleRate: 44100, length: 1000, dropped: 3,
      events: [
        { sample: 0, playing: false, ppq: null, barPpq: null, bpm: null, numerator: null, denominator: null },
        { sample: 500, playing: true, ppq: 4, barPpq: 4, bpm: 100, numerator: 3, denominator: 4 },
      ],
    });
    const many = Array.from({ length: 2000 }, (_, i) => ({ sample: i, playing: true, ppq: i, bpm: 120 }));
    assert.equal(parseTakeTiming({ host: true, sampleRate: 48000, length: 1, events: many }).events.length, MAX_TIMING_EVENTS);
  });

  test('the user\'s time options are brought into range', () => {
    assert.deepEqual(normaliseTimeOptions({ tempo: '93', numerator: 7, denominator: 8, useHostTime: false }),
      { tempo: 93, numerator: 7, denominator: 8, useHostTime: false });
    assert.deepEqual(normaliseTimeOptions({ tempo: -5, numerator: 0, denominator: 6 }),
      { tempo: 120, numerator: 4, denominator: 4, useHostTime: true });
    assert.deepEqual(normaliseTimeOptions(null), { tempo: 120, numerator: 4, denominator: 4, useHostTime: true });
  });
});

describe('take seconds become the DAW\'s quarter notes', () => {
  // Each case: a timing, the user's time, and take seconds with the quarter notes they must map to.
  const cases = [
    {
      name: 'no host: the user\'s tempo from the take\'s start',
      timing: hostTiming([], { host: false }), user: { tempo: 90 },
      expect: [[0, 0], [2, 3], [10, 15]], fromHost: false,
    },
    {
      name: 'Record before the transport rolls: the notes before it keep their place',
      timing: LATE_START_AT_93, user: {},
      expect: [[0, 9 - 1.55], [1, 9], [3, 9 + 3.1]], fromHost: true,
    },
    {
      name: 'the user overrides the host',
      timing: LATE_START_AT_93, user: { tempo: 60, useHostTime: false },
      expect: [[0, 0], [3, 3]], fromHost: false,
    },
    {
      name: 'a tempo change: the position goes on at the new tempo',
      timing: hostTiming([{ at: 0, ppq: 0, bpm: 120 }, { at: 2, ppq: 4, bpm: 60 }]), user: {},
      expect: [[1, 2], [2, 4], [4, 6]], fromHost: true,
    },
    {
      name: 'a loop: the position jumps back',
      timing: hostTiming([{ at: 0, ppq: 16, bpm: 120 }, { at: 4, ppq: 16, bpm: 120 }]), user: {},
      expect: [[1, 18], [3.5, 23], [4, 16], [5, 18]], fromHost: true,
    },
    {
      name: 'a stop between two rolls: each half of the pause follows the roll nearest to it',
      timing: hostTiming([
        { at: 0, ppq: 0, bpm: 60 },
        { at: 2, playing: false, ppq: 2, bpm: 60 },
        { at: 6, ppq: 40, bpm: 60 },
      ]), user: {},
      expect: [[1, 1], [3, 3], [3.99, 3.99], [4.01, 38.01], [5, 39], [7, 41]], fromHost: true,
    },
    {
      name: 'a transport that never rolled: as if it rolled from where it stood',
      timing: hostTiming([{ at: 0.5, playing: false, ppq: 12, bpm: 120 }]), user: {},
      expect: [[0, 11], [0.5, 12], [2.5, 16]], fromHost: true,
    },
    {
      name: 'a host without a position: the user\'s time',
      timing: hostTiming([{ at: 0, ppq: null, bpm: null }]), user: { tempo: 100 },
      expect: [[0.6, 1]], fromHost: false,
    },
  ];
  for (const { name, timing, user, expect, fromHost } of cases) {
    test(name, () => {
      const map = createTimeMap(parseTakeTiming(JSON.stringify(timing)), user);
      assert.equal(map.fromHost, fromHost);
      for (const [seconds, quarter] of expect) near(map.quarterAt(seconds), quarter, `${seconds} s`);
    });
  }

  test('a note held over a loop jump goes on at its start\'s tempo', () => {
    const map = createTimeMap(hostTiming([{ at: 0, ppq: 16, bpm: 120 }, { at: 4, ppq: 16, bpm: 120 }]));
    near(map.quarterFrom(4.5, 3.5), 25, 'end past the jump');
    near(map.quarterFrom(4.5, 4.2), 17, 'end after the jump');
    near(map.secondsFrom(25, 3.5), 4.5, 'and back');
  });

  test('a note held over a tempo change follows it', () => {
    const map = createTimeMap(hostTiming([{ at: 0, ppq: 0, bpm: 120 }, { at: 2, ppq: 4, bpm: 60 }]));
    near(map.quarterFrom(3, 1), 5, 'end after the change');
    near(map.secondsFrom(5, 1), 3, 'and back');
  });
});

describe('bars and the file\'s first bar', () => {
  test('bar lines come from the host\'s bar position, bars counted from 1', () => {
    const cases = [
      // timing, notes' take seconds, what the page shows
      [LATE_START_AT_93, [1.2, 3], '93 BPM, 4/4, from bar 3'],
      [LATE_START_AT_93, [0.2, 3], '93 BPM, 4/4, from bar 2'],
      [hostTiming([{ at: 0, ppq: 44.5, barPpq: 42, bpm: 140, numerator: 3, denominator: 4 }]), [0.1], '140 BPM, 3/4, from bar 15'],
      [hostTiming([{ at: 0, ppq: 7, barPpq: 7, bpm: 92.5, numerator: 7, denominator: 8 }]), [0], '92.50 BPM, 7/8, from bar 3'],
      [hostTiming([], { host: false }), [9], '120 BPM, 4/4, from bar 5'],
      [hostTiming([], { host: false }), [], '120 BPM, 4/4, from bar 1'],
    ];
    for (const [timing, starts, text] of cases) {
      const start = fileStart(starts.map((s) => ({ start: s })), createTimeMap(timing));
      assert.equal(describeFileStart(start), text);
    }
  });

  test('grid lines count from the bar line; a bar shorter than a whole step ends on its bar line', () => {
    const map = createTimeMap(hostTiming([{ at: 0, ppq: 0, barPpq: 0, bpm: 120, numerator: 7, denominator: 8 }]));
    const cases = [[0.4, 1, 0], [3.4, 1, 3.5], [4.4, 1, 4.5], [3.2, 1, 3], [4.0, 4 / 3, 3.5]];
    for (const [quarter, step, line] of cases) near(map.gridLineNear(quarter, 0, step), line, `${quarter} by ${step}`);
  });

  test('the sample rate of the take places the events', () => {
    const timing = hostTiming([{ at: 0, ppq: 0, bpm: 60 }, { at: 1, ppq: 100, bpm: 60 }]);
    timing.sampleRate = SAMPLE_RATE / 2;   // the same samples are twice as far apart in time
    near(createTimeMap(timing).quarterAt(1.5), 1.5, 'before the jump at 2 s');
  });
});
