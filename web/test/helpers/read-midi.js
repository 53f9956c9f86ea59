// A small Standard MIDI File reader for tests: checks the chunk structure
// strictly and returns every event with its absolute tick.

/**
 * { format, ticksPerQuarter, tracks: [[event]] }. Events: { tick, type: 'meta',
 * metaType, data } | { tick, type: 'sysex', data } | { tick, type: 'channel',
 * status, channel, data: [..] }. Throws on any structural fault.
 */
export function readMidi(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const chunkType = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));
  if (chunkType(0) !== 'MThd' || view.getUint32(4) !== 6) throw new Error('no MThd chunk of 6 bytes');
  const format = view.getUint16(8);
  const trackCount = view.getUint16(10);
  const division = view.getUint16(12);
  if (division & 0x8000) throw new Error('SMPTE time division');

  const tracks = [];
  let at = 14;
  for (let t = 0; t < trackCount; t++) {
    if (chunkType(at) !== 'MTrk') throw new Error(`track ${t}: no MTrk chunk`);
    const length = view.getUint32(at + 4);
    const end = at + 8 + length;
    if (end > bytes.length) throw new Error(`track ${t}: runs past the file's end`);
    tracks.push(readTrack(bytes.subarray(at + 8, end), t));
    at = end;
  }
  if (at !== bytes.length) throw new Error('bytes after the last track');
  return { format, ticksPerQuarter: division, tracks };
}

function readTrack(bytes, trackIndex) {
  const events = [];
  let at = 0;
  let tick = 0;
  let runningStatus = 0;
  const fail = (why) => { throw new Error(`track ${trackIndex}, byte ${at}: ${why}`); };
  const need = (count) => { if (at + count > bytes.length) fail('event runs past the track end'); };
  const readVariableLength = () => {
    let value = 0;
    for (let i = 0; i < 4; i++) {
      need(1);
      const byte = bytes[at++];
      value = value * 128 + (byte & 0x7f);
      if (!(byte & 0x80)) return value;
    }
    return fail('variable-length quantity longer than four bytes');
  };

  while (at < bytes.length) {
    tick += readVariableLength();
    need(1);
    let status = bytes[at];
    if (status & 0x80) at++;
    else if (runningStatus) status = runningStatus;
    else fail('data byte without a status');

    if (status === 0xff) {
      need(1);
      const metaType = bytes[at++];
      const length = readVariableLength();
      need(length);
      events.push({ tick, type: 'meta', metaType, data: [...bytes.subarray(at, at + length)] });
      at += length;
      if (metaType === 0x2f && at !== bytes.length) fail('events after the end of track');
    } else if (status === 0xf0 || status === 0xf7) {
      const length = readVariableLength();
      need(length);
      events.push({ tick, type: 'sysex', data: [...bytes.subarray(at, at + length)] });
      at += length;
    } else {
      runningStatus = status;
      const kind = status & 0xf0;
      const length = kind === 0xc0 || kind === 0xd0 ? 1 : 2;
      need(length);
      const data = [...bytes.subarray(at, at + length)];
      if (data.some((byte) => byte > 0x7f)) fail('data byte above 127');
      events.push({ tick, type: 'channel', status: kind, channel: status & 0x0f, data });
      at += length;
    }
  }
  const last = events[events.length - 1];
  if (!last || last.type !== 'meta' || last.metaType !== 0x2f) fail('no end of track');
  return events;
}

/** Notes of a track from its note-on/off pairs: { pitch, velocity, startTick, endTick, channel }. */
export function notesOf(events) {
  const sounding = new Map();
  const notes = [];
  for (const e of events) {
    if (e.type !== 'channel' || (e.status !== 0x90 && e.status !== 0x80)) continue;
    const [pitch, velocity] = e.data;
    const key = e.channel * 128 + pitch;
    if (e.status === 0x90 && velocity > 0) {
      if (sounding.has(key)) throw new Error(`pitch ${pitch} starts again at tick ${e.tick} while sounding`);
      sounding.set(key, { pitch, velocity, startTick: e.tick, channel: e.channel });
    } else {
      const note = sounding.get(key);
      if (!note) throw new Error(`pitch ${pitch} ends at tick ${e.tick} without having started`);
      sounding.delete(key);
      notes.push({ ...note, endTick: e.tick });
    }
  }
  if (sounding.size > 0) throw new Error('notes still sounding at the end of the track');
  return notes.sort((a, b) => a.startTick - b.startTick || a.pitch - b.pitch);
}

/** Pitch-bend events of a track as { tick, value: -8192..8191 }. */
export function bendsOf(events) {
  return events
    .filter((e) => e.type === 'channel' && e.status === 0xe0)
    .map((e) => ({ tick: e.tick, value: e.data[0] + (e.data[1] << 7) - 8192 }));
}

/** Tempo in beats per minute from the first tempo meta event, or null. */
export function tempoOf(events) {
  const event = events.find((e) => e.type === 'meta' && e.metaType === 0x51);
  if (!event) return null;
  const [a, b, c] = event.data;
  return 60e6 / ((a << 16) | (b << 8) | c);
}

/**
 * Pitch-bend sensitivity in semitones set through registered parameter 0/0
 * (controllers 101/100 select it, 6 and 38 give semitones and cents), or null.
 */
export function bendRangeOf(events) {
  let selected = [null, null];
  let range = null;
  for (const e of events) {
    if (e.type !== 'channel' || e.status !== 0xb0) continue;
    const [controller, value] = e.data;
    if (controller === 101) selected = [value, selected[1]];
    else if (controller === 100) selected = [selected[0], value];
    else if (selected[0] === 0 && selected[1] === 0) {
      if (controller === 6) range = value + (range === null ? 0 : range % 1);
      else if (controller === 38) range = Math.floor(range ?? 0) + value / 100;
    }
  }
  return range;
}
