import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import { writeMidiFile } from '../src/transcription/midi-file.js';
import { readMidi, notesOf, bendsOf, tempoOf, bendRangeOf } from './helpers/read-midi.js';
import { createTimeMap, describeFileStart, fileStart } from '../src/transcription/host-time.js';
import { hostTiming, LATE_START_AT_93 } from './helpers/take-timing.js';

const note = (pitch, start, end, velocity = 90, bends = null) => ({ pitch, start, end, velocity, bends });
const bends = (times, values) => ({ times: Float32Array.from(times), values: Int16Array.from(values) });

/** The file read back: its two tracks and the note track's notes, bends and bend range. */
function writeAndRead(notes, options) {
  const file = readMidi(writeMidiFile(notes, options));
  assert.equal(file.format, 1);
  assert.equal(file.tracks.length, 2);
  const [tempoTrack, noteTrack] = file.tracks;
  return {
    file, tempoTrack, noteTrack,
    notes: notesOf(noteTrack),
    bends: bendsOf(noteTrack),
    bendRange: bendRangeOf(noteTrack),
  };
}

const channelEvents = (track) => track.filter((e) => e.type === 'channel');
/** "tick:on60", "tick:off60" or "tick:bend", for checking the order of events. */
const describeEvent = (e) => `${e.tick}:${{ 0x80: `off${e.data[0]}`, 0x90: `on${e.data[0]}`, 0xe0: 'bend' }[e.status]}`;

describe('writeMidiFile: notes and timing', () => {
  test('notes land on the ticks of their times, with pitch, velocity and channel 1', () => {
    const { file, tempoTrack, notes, bends, bendRange } = writeAndRead([
      note(60, 0, 0.5, 100),
      note(64, 0.25, 1.0, 40),
      note(67, 1.5, 1.5 + 1 / 960, 127),
    ]);
    assert.equal(file.ticksPerQuarter, 480);
    assert.equal(tempoOf(tempoTrack), 120);
    const timeSignature = tempoTrack.find((e) => e.type === 'meta' && e.metaType === 0x58);
    assert.deepEqual(timeSignature.data, [4, 2, 24, 8]);
    // 120 beats per minute and 480 ticks per beat: 960 ticks per second.
    assert.deepEqual(notes, [
      { pitch: 60, velocity: 100, startTick: 0, endTick: 480, channel: 0 },
      { pitch: 64, velocity: 40, startTick: 240, endTick: 960, channel: 0 },
      { pitch: 67, velocity: 127, startTick: 1440, endTick: 1441, channel: 0 },
    ]);
    assert.deepEqual(bends, []);
    assert.equal(bendRange, null, 'no bend range without bends');
  });

  test('tempo and ticks per quarter set the tick of each time', () => {
    const cases = [
      { tempo: 90, ticksPerQuarter: 96, seconds: 2, tick: 288 },
      { tempo: 140, ticksPerQuarter: 960, seconds: 0.75, tick: 1680 },
      { tempo: 60, ticksPerQuarter: 1, seconds: 3.4, tick: 3 },
    ];
    for (const { tempo, ticksPerQuarter, seconds, tick } of cases) {
      const { file, tempoTrack, notes } = writeAndRead([note(50, seconds, seconds + 10)], { tempo, ticksPerQuarter });
      assert.equal(file.ticksPerQuarter, ticksPerQuarter);
      assert.ok(Math.abs(tempoOf(tempoTrack) - tempo) < 1e-3);
      assert.equal(notes[0].startTick, tick, `tempo ${tempo}`);
    }
  });

  test('a take without notes is a valid file with both tracks', () => {
    const { noteTrack, notes } = writeAndRead([], { trackName: 'Take 1' });
    assert.deepEqual(notes, []);
    assert.deepEqual(channelEvents(noteTrack), []);
    assert.deepEqual(noteTrack.map((e) => e.metaType), [0x03, 0x2f]);
  });

  test('the track is named', () => {
    const { noteTrack } = writeAndRead([note(60, 0, 1)], { trackName: 'Gitarre – Übung' });
    const name = noteTrack.find((e) => e.type === 'meta' && e.metaType === 0x03);
    assert.equal(new TextDecoder().decode(Uint8Array.from(name.data)), 'Gitarre – Übung');
  });

  test('a note ends before the same pitch starts again on the same tick', () => {
    const { noteTrack, notes } = writeAndRead([note(60, 0.5, 1), note(60, 0, 0.5)]);
    assert.equal(notes.length, 2);
    assert.deepEqual(channelEvents(noteTrack).map(describeEvent), ['0:on60', '480:off60', '480:on60', '960:off60']);
  });
});

describe('writeMidiFile: pitch bends', () => {
  test('bends follow the note, unchanged values are left out, and the bend returns to centre', () => {
    const { notes, bends: written, bendRange } = writeAndRead(
      [note(62, 1, 2, 80, bends([1, 1.25, 1.5, 1.75], [0, 4096, 4096, -8192]))],
      { bendRange: 3 },
    );
    assert.equal(bendRange, 3);
    assert.deepEqual(notes.map((n) => [n.startTick, n.endTick]), [[960, 1920]]);
    assert.deepEqual(written, [
      { tick: 1200, value: 4096 },
      { tick: 1680, value: -8192 },
      { tick: 1920, value: 0 },
    ]);
  });

  test('a fractional bend range is given in semitones and cents', () => {
    const { bendRange } = writeAndRead([note(60, 0, 1, 90, bends([0.5], [100]))], { bendRange: 2.5 });
    assert.equal(bendRange, 2.5);
  });

  test('on a shared tick: note off, bend reset, the next note\'s bend, then its note on', () => {
    const { noteTrack } = writeAndRead([
      note(60, 0, 0.5, 90, bends([0.25], [1000])),
      note(62, 0.5, 1, 90, bends([0.5, 0.75], [-1000, 8191])),
    ]);
    const rpn = channelEvents(noteTrack).filter((e) => e.status === 0xb0);
    assert.deepEqual(rpn.map((e) => e.data), [[101, 0], [100, 0], [6, 2], [38, 0], [101, 127], [100, 127]]);
    assert.ok(rpn.every((e) => e.tick === 0));
    assert.deepEqual(
      channelEvents(noteTrack).filter((e) => e.status !== 0xb0).map(describeEvent),
      ['0:on60', '240:bend', '480:off60', '480:bend', '480:bend', '480:on62', '720:bend', '960:off62', '960:bend'],
    );
    assert.deepEqual(bendsOf(noteTrack).map((b) => b.value), [1000, 0, -1000, 8191, 0]);
  });

  test('bends outside their note are moved inside it, out-of-range values clamped', () => {
    const { bends: written } = writeAndRead([
      note(60, 1, 2, 90, bends([0, 3, 1.5], [9000, -9000, NaN])),
    ]);
    // Before the start: at the start. After the end: on the note's last tick. NaN: centre.
    assert.deepEqual(written, [
      { tick: 960, value: 8191 },
      { tick: 1440, value: 0 },
      { tick: 1919, value: -8192 },
      { tick: 1920, value: 0 },
    ]);
  });

  test('notes whose bends never leave centre add no bend events', () => {
    const { bends: written, bendRange } = writeAndRead([note(60, 0, 1, 90, bends([0, 0.5], [0, 0]))]);
    assert.deepEqual(written, []);
    assert.equal(bendRange, 2, 'the range is still announced');
  });
});

describe('writeMidiFile: values out of range', () => {
  test('notes are clamped, or left out when they have no pitch or start', () => {
    const { notes } = writeAndRead([
      note(130, -1, 0.5, 300),
      note(-3, 1, 0.9, 0),
      note(61.6, 2, NaN, NaN),
      note(70, NaN, 1),
      note(NaN, 1, 2),
      { pitch: 72, start: 3, end: 3 },
      note(73, 5, Infinity),
    ]);
    assert.deepEqual(notes.map(({ pitch, velocity, startTick, endTick }) => [pitch, velocity, startTick, endTick]), [
      [127, 127, 0, 480],
      [0, 1, 960, 961],
      [62, 100, 1920, 1921],
      [72, 100, 2880, 2881],
      [73, 90, 4800, 0x0fffffff - 1],
    ]);
  });

  test('unusable options fall back or are clamped', () => {
    const { file, tempoTrack, bendRange } = writeAndRead(
      [note(60, 0, 1, 90, bends([0.5], [1]))],
      { tempo: NaN, ticksPerQuarter: 100000, bendRange: 500 },
    );
    assert.equal(tempoOf(tempoTrack), 120);
    assert.equal(file.ticksPerQuarter, 0x7fff);
    assert.equal(bendRange, 127);
  });
});

describe('writeMidiFile: in the DAW\'s time', () => {
  const metas = (track, type) => track.filter((e) => e.type === 'meta' && e.metaType === type);
  const tempoChanges = (track) => metas(track, 0x51).map((e) => [e.tick, Math.round(60e6 / ((e.data[0] << 16) | (e.data[1] << 8) | e.data[2]) * 1000) / 1000]);
  const signatures = (track) => metas(track, 0x58).map((e) => [e.tick, `${e.data[0]}/${2 ** e.data[1]}`]);
  /** Seconds from the file's start to `tick`, through the file's own tempo map. */
  function secondsAtTick(tempoTrack, tick, ticksPerQuarter) {
    let seconds = 0;
    let [fromTick, bpm] = [0, 120];
    for (const [at, next] of tempoChanges(tempoTrack)) {
      if (at > tick) break;
      seconds += (at - fromTick) / ticksPerQuarter * 60 / bpm;
      [fromTick, bpm] = [at, next];
    }
    return seconds + (tick - fromTick) / ticksPerQuarter * 60 / bpm;
  }

  test('the transport started off a bar line after Record: notes in beats where they were played at 93 BPM', () => {
    const map = createTimeMap(LATE_START_AT_93);
    const played = [1.2, 1.9, 2.345, 3.5, 10.01];          // take seconds; the transport rolled from 1 s at bar 3, beat 2
    const notes = played.map((s, i) => note(60 + i, s, s + 0.3));
    const { tempoTrack, notes: written } = writeAndRead(notes, { timeMap: map });
    assert.equal(describeFileStart(fileStart(notes, map)), '93 BPM, 4/4, from bar 3');
    assert.deepEqual(tempoChanges(tempoTrack), [[0, 93]]);
    assert.deepEqual(signatures(tempoTrack), [[0, '4/4']]);
    for (const [i, s] of played.entries()) {
      // On the DAW's timeline at 93 BPM: bar 3 starts at quarter 8; the transport was at quarter 9 at 1 s.
      const onTimeline = (8 + written[i].startTick / 480) * 60 / 93;
      const whenPlayed = 9 * 60 / 93 + (s - 1);
      assert.ok(Math.abs(onTimeline - whenPlayed) < 0.0015, `note at ${s} s: ${onTimeline} against ${whenPlayed}`);
      const length = written[i].endTick - written[i].startTick;
      assert.ok(Math.abs(length - 0.3 * 93 / 60 * 480) <= 1, `its length in beats: ${length} ticks`);
    }
  });

  test('tempo and time-signature changes during the take become the file\'s tempo map', () => {
    const timing = hostTiming([
      { at: 0, ppq: 0, barPpq: 0, bpm: 120 },
      { at: 2, ppq: 4, barPpq: 4, bpm: 60 },
      { at: 6, ppq: 8, barPpq: 8, bpm: 90, numerator: 3, denominator: 4 },
    ]);
    const played = [0.5, 3, 5.9, 7];
    const { file, tempoTrack, notes: written } = writeAndRead(played.map((s) => note(60, s, s + 0.1)), { timeMap: createTimeMap(timing) });
    assert.deepEqual(tempoChanges(tempoTrack), [[0, 120], [1920, 60], [3840, 90]]);
    assert.deepEqual(signatures(tempoTrack), [[0, '4/4'], [3840, '3/4']]);
    for (const [i, s] of played.entries()) {
      const seconds = secondsAtTick(tempoTrack, written[i].startTick, file.ticksPerQuarter);
      assert.ok(Math.abs(seconds - s) < 0.002, `note at ${s} s read back at ${seconds} s`);
    }
  });

  test('without a host: the user\'s tempo and time signature, from the bar line before the first note', () => {
    const map = createTimeMap(null, { tempo: 90, numerator: 3, denominator: 4 });
    const notes = [note(60, 3, 3.5), note(62, 4, 4.5)];
    const { tempoTrack, notes: written } = writeAndRead(notes, { timeMap: map });
    assert.equal(describeFileStart(fileStart(notes, map)), '90 BPM, 3/4, from bar 2');
    assert.deepEqual(tempoChanges(tempoTrack), [[0, 90]]);
    assert.deepEqual(signatures(tempoTrack), [[0, '3/4']]);
    assert.deepEqual(written.map((n) => n.startTick), [(4.5 - 3) * 480, (6 - 3) * 480]);
  });

  test('a loop: the second pass lands on the first pass\'s beats, with one tempo', () => {
    const timing = hostTiming([{ at: 0, ppq: 16, barPpq: 16, bpm: 120 }, { at: 4, ppq: 16, barPpq: 16, bpm: 120 }]);
    const { tempoTrack, notes: written } = writeAndRead([note(60, 1, 1.2), note(64, 5, 5.2), note(67, 3.9, 4.4)],
      { timeMap: createTimeMap(timing) });
    assert.deepEqual(tempoChanges(tempoTrack), [[0, 120]]);
    // Bar 5 (quarter 16) starts the file; the note held over the jump keeps its length.
    assert.deepEqual(written.map((n) => [n.pitch, n.startTick, n.endTick]), [[60, 960, 1152], [64, 960, 1152], [67, 3744, 4224]]);
  });
});
