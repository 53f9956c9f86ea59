// Notes as parallel typed arrays sorted by start time: the piano roll and the
// synthesizer only ever look at a time window, found by binary search, so a
// take with thousands of notes costs no more per frame than one with ten.

/** Index of the first entry of `sorted` (ascending) that is >= value. */
export function lowerBound(sorted, value, from = 0, to = sorted.length) {
  let lo = from;
  let hi = to;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (sorted[mid] < value) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** MIDI velocity (1..127) as 0..1. */
export function velocityFraction(velocity) {
  const v = Number(velocity);
  return Number.isFinite(v) ? Math.min(1, Math.max(0, v / 127)) : 0;
}

/** Builds the table from notes [{ pitch, start, end, velocity }] (seconds). */
export function toNoteTable(notes) {
  const order = notes.map((_, i) => i).sort((a, b) => notes[a].start - notes[b].start);
  const count = order.length;
  const table = {
    count,
    start: new Float64Array(count),
    end: new Float64Array(count),
    pitch: new Uint8Array(count),
    velocity: new Float32Array(count),
    maxLength: 0,   // longest note: how far back a note can start and still sound at a time
    lowPitch: 127,
    highPitch: 0,
  };
  order.forEach((from, to) => {
    const note = notes[from];
    const start = Number(note.start);
    const end = Math.max(start, Number(note.end));
    const pitch = Math.min(127, Math.max(0, Math.round(note.pitch)));
    table.start[to] = start;
    table.end[to] = end;
    table.pitch[to] = pitch;
    table.velocity[to] = velocityFraction(note.velocity);
    table.maxLength = Math.max(table.maxLength, end - start);
    table.lowPitch = Math.min(table.lowPitch, pitch);
    table.highPitch = Math.max(table.highPitch, pitch);
  });
  return table;
}

export const EMPTY_TABLE = toNoteTable([]);

/**
 * Index range [from, to) that holds every note sounding somewhere in [t0, t1).
 * Notes inside it that ended before t0 are possible; callers skip those by `end`.
 */
export function notesAround(table, t0, t1) {
  const from = lowerBound(table.start, t0 - table.maxLength, 0, table.count);
  const to = lowerBound(table.start, t1, from, table.count);
  return [from, to];
}

/** Index of a note of `pitch` sounding at `time` (the latest started), or -1. */
export function noteAt(table, time, pitch) {
  const [from, to] = notesAround(table, time, time + 1e-9);
  for (let i = to - 1; i >= from; i--) {
    if (table.pitch[i] === pitch && table.start[i] <= time && table.end[i] > time) return i;
  }
  return -1;
}
