// Writes notes as a Standard MIDI File (format 1): a tempo track with the tempo
// and the time signature, then one track of notes and pitch bends on MIDI
// channel 1. With a time map (host-time.js) the file is laid out in the DAW's
// time: its tempo map and time signatures are the host's, tick 0 is the bar
// line at or before the first note, and each note sits at the musical position
// the host's transport had when it was played, so a DAW that places a dropped
// file by beats puts every note where it was played. Without one, times in
// seconds become ticks at the given tempo from the take's start.
import { fileStart } from './host-time.js';

const CHANNEL = 0; // MIDI channel 1
const NOTE_OFF = 0x80 | CHANNEL;
const NOTE_ON = 0x90 | CHANNEL;
const CONTROL_CHANGE = 0xb0 | CHANNEL;
const PITCH_BEND = 0xe0 | CHANNEL;
const BEND_CENTRE = 8192;
const DEFAULT_VELOCITY = 100;
/** Largest delta time a variable-length quantity can hold. */
const MAX_TICK = 0x0fffffff;

// Order of events that share a tick: a note ends before its pitch starts again,
// the bend of an ended note is re-centred before the next note's bends, and a
// note starts after the bends that set its pitch.
const ORDER_NOTE_OFF = 0;
const ORDER_BEND_RESET = 1;
const ORDER_BEND = 2;
const ORDER_NOTE_ON = 3;

/**
 * Standard MIDI File bytes for `notes`, each { pitch: 0..127, start, end: seconds,
 * velocity: 1..127, bends: null | { times: seconds from the take's start,
 * values: -8192..8191 } }. Notes without a usable pitch or start are left out;
 * other values are clamped, and every note lasts at least one tick.
 * Options: timeMap (createTimeMap: the file in the DAW's time), or else tempo
 * in beats per minute and numerator/denominator of the time signature;
 * bendRange in semitones (the pitch-bend sensitivity announced when any note
 * has bends), ticksPerQuarter, trackName.
 */
export function writeMidiFile(notes, {
  tempo = 120, numerator = 4, denominator = 4, timeMap = null,
  bendRange = 2, ticksPerQuarter = 480, trackName,
} = {}) {
  const beatsPerMinute = clampNumber(tempo, 4, 1000, 120);
  const division = Math.round(clampNumber(ticksPerQuarter, 1, 0x7fff, 480));
  const ticksPerSecond = (beatsPerMinute / 60) * division;
  const fileBegins = timeMap ? fileStart(notes, timeMap) : null;
  // Ticks of a moment of the note starting at `noteStart`; one tick below the
  // largest, so that a note's end still fits.
  const ticksOf = timeMap
    ? (seconds, noteStart) => (timeMap.quarterFrom(seconds, noteStart) - fileBegins.quarter) * division
    : (seconds) => seconds * ticksPerSecond;
  const toTick = (seconds, noteStart) => Math.round(clampNumber(ticksOf(seconds, noteStart), 0, MAX_TICK - 1, 0));

  const noteTrack = new TrackWriter();
  if (typeof trackName === 'string' && trackName.length > 0) {
    noteTrack.meta(0, 0x03, new TextEncoder().encode(trackName));
  }
  const events = [];
  let anyBends = false;
  for (const note of notes) {
    if (!Number.isFinite(note?.pitch) || !Number.isFinite(note.start)) continue;
    const key = Math.round(clampNumber(note.pitch, 0, 127));
    const noteStart = note.start;
    const start = toTick(noteStart, noteStart);
    const end = Math.max(start + 1, toTick(note.end, noteStart));
    const velocity = Math.round(clampNumber(note.velocity, 1, 127, DEFAULT_VELOCITY));
    events.push({ tick: start, order: ORDER_NOTE_ON, bytes: [NOTE_ON, key, velocity] });
    events.push({ tick: end, order: ORDER_NOTE_OFF, bytes: [NOTE_OFF, key, 0] });
    const bends = note.bends;
    if (bends && bends.values?.length > 0) {
      anyBends = true;
      addBendEvents(events, bends, start, end, (seconds) => toTick(seconds, noteStart));
    }
  }

  if (anyBends) {
    const range = clampNumber(bendRange, 0, 127, 2);
    const semitones = Math.floor(range);
    const cents = Math.min(99, Math.round((range - semitones) * 100));
    // Registered parameter 0/0 (pitch-bend sensitivity), then the null parameter
    // so that later data-entry messages change nothing.
    for (const [controller, value] of [[101, 0], [100, 0], [6, semitones], [38, cents], [101, 127], [100, 127]]) {
      noteTrack.event(0, [CONTROL_CHANGE, controller, value]);
    }
  }

  events.forEach((event, index) => { event.index = index; });
  events.sort((a, b) => a.tick - b.tick || a.order - b.order || a.index - b.index);
  for (const event of events) noteTrack.event(event.tick, event.bytes);

  const lastTick = events.length ? events[events.length - 1].tick : 0;
  const tempoTrack = timeMap
    ? hostTempoTrack(timeMap.changes(), fileBegins.quarter, division, lastTick)
    : steadyTempoTrack(beatsPerMinute, numerator, denominator);

  return concatBytes([
    headerChunk(division),
    tempoTrack.finish(),
    noteTrack.finish(),
  ]);
}

function steadyTempoTrack(beatsPerMinute, numerator, denominator) {
  const track = new TrackWriter();
  track.meta(0, 0x58, timeSignatureBytes(numerator, denominator));
  track.meta(0, 0x51, tempoBytes(beatsPerMinute));
  return track;
}

/**
 * The host's tempo map and time signatures from the file's start (`startQuarter`)
 * up to its last event: what holds at the start, then each change at its tick.
 */
function hostTempoTrack({ tempos, signatures }, startQuarter, division, lastTick) {
  const track = new TrackWriter();
  const tickOf = (quarter) => Math.round((quarter - startQuarter) * division);
  const atStart = (list) => list.filter((c) => c.quarter <= startQuarter + 1e-9).at(-1) ?? list[0];
  const inFile = (list) => list.filter((c) => c.quarter > startQuarter + 1e-9 && tickOf(c.quarter) <= lastTick);
  const metas = [];
  let signature = atStart(signatures);
  metas.push({ tick: 0, type: 0x58, data: timeSignatureBytes(signature.numerator, signature.denominator) });
  for (const change of inFile(signatures)) {
    if (change.numerator === signature.numerator && change.denominator === signature.denominator) continue;
    signature = change;
    metas.push({ tick: tickOf(change.quarter), type: 0x58, data: timeSignatureBytes(change.numerator, change.denominator) });
  }
  let bpm = atStart(tempos).bpm;
  metas.push({ tick: 0, type: 0x51, data: tempoBytes(bpm) });
  for (const change of inFile(tempos)) {
    if (Math.abs(change.bpm - bpm) < 1e-6) continue;
    bpm = change.bpm;
    metas.push({ tick: tickOf(change.quarter), type: 0x51, data: tempoBytes(bpm) });
  }
  metas.sort((a, b) => a.tick - b.tick);
  for (const { tick, type, data } of metas) track.meta(tick, type, data);
  return track;
}

/** A time signature meta event's data: a click every quarter, 8 thirty-seconds per quarter. */
function timeSignatureBytes(numerator, denominator) {
  const upper = Math.round(clampNumber(numerator, 1, 255, 4));
  const power = Math.round(Math.log2(clampNumber(denominator, 1, 64, 4)));
  return [upper, power, 24, 8];
}

function tempoBytes(beatsPerMinute) {
  const microsecondsPerQuarter = Math.round(60e6 / clampNumber(beatsPerMinute, 4, 1000, 120));
  return [microsecondsPerQuarter >> 16, (microsecondsPerQuarter >> 8) & 0xff, microsecondsPerQuarter & 0xff];
}

/**
 * Pitch-bend events of one note: only changes of value, all inside the note
 * (before its last tick), then back to centre as the note ends.
 */
function addBendEvents(events, { times, values }, start, end, toTick) {
  const count = Math.min(times?.length ?? 0, values.length);
  let previous = 0;
  let bent = false;
  for (let i = 0; i < count; i++) {
    const value = Math.round(clampNumber(values[i], -BEND_CENTRE, BEND_CENTRE - 1, 0));
    if (value === previous) continue;
    const tick = Math.min(end - 1, Math.max(start, toTick(times[i])));
    events.push({ tick, order: ORDER_BEND, bytes: bendBytes(value) });
    previous = value;
    bent = true;
  }
  if (bent) events.push({ tick: end, order: ORDER_BEND_RESET, bytes: bendBytes(0) });
}

function bendBytes(value) {
  const raw = value + BEND_CENTRE;
  return [PITCH_BEND, raw & 0x7f, raw >> 7];
}

/** A finite number within [min, max]; `fallback` for anything that is not a number. */
function clampNumber(value, min, max, fallback = min) {
  if (typeof value !== 'number' || Number.isNaN(value)) return fallback;
  return Math.min(max, Math.max(min, value));
}

function headerChunk(division) {
  // Format 1, two tracks, ticks per quarter note.
  return chunk('MThd', [0, 1, 0, 2, division >> 8, division & 0xff]);
}

/** Events of one track with delta times from absolute ticks in ascending order. */
class TrackWriter {
  constructor() {
    this.bytes = [];
    this.lastTick = 0;
  }

  event(tick, bytes) {
    this.pushDelta(tick);
    for (const byte of bytes) this.bytes.push(byte);
  }

  meta(tick, type, data) {
    this.pushDelta(tick);
    this.bytes.push(0xff, type);
    pushVariableLength(this.bytes, data.length);
    for (const byte of data) this.bytes.push(byte);
  }

  pushDelta(tick) {
    pushVariableLength(this.bytes, tick - this.lastTick);
    this.lastTick = tick;
  }

  finish() {
    this.meta(this.lastTick, 0x2f, []); // end of track
    return chunk('MTrk', this.bytes);
  }
}

function pushVariableLength(bytes, value) {
  // Seven bits per byte, most significant first, a set top bit on all but the last.
  const groups = [value & 0x7f];
  for (let rest = value >>> 7; rest > 0; rest >>>= 7) groups.push((rest & 0x7f) | 0x80);
  for (let i = groups.length - 1; i >= 0; i--) bytes.push(groups[i]);
}

function chunk(type, body) {
  const out = new Uint8Array(8 + body.length);
  for (let i = 0; i < 4; i++) out[i] = type.charCodeAt(i);
  new DataView(out.buffer).setUint32(4, body.length);
  out.set(body, 8);
  return out;
}

function concatBytes(parts) {
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let offset = 0;
  for (const part of parts) {
    out.set(part, offset);
    offset += part.length;
  }
  return out;
}
