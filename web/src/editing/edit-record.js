// The record of the musician's hand edits, kept apart from the notes the
// controls create, so that the edits can be laid again over notes created
// anew for other controls.
//
// A record is { changes, added }, never changed in place:
// - changes: edits of created notes, each { origin, removed, shift, pitchShift,
//   startChange, endChange, velocity }. `origin` is the created note it was made
//   on ({ pitch, start, end }); the rest is what the edit did to it: removed, or
//   moved by `shift` seconds and `pitchShift` semitones, its start and end moved
//   further by `startChange` and `endChange` seconds (lengthened or shortened),
//   and `velocity` (1..127) set, or null to keep the created one.
// - added: notes drawn by hand, { id, pitch, start, end, velocity }, kept as they are.
//
// How a change finds its note among newly created ones: the note of the same
// pitch whose time overlaps the origin's the most (touching ends do not count),
// each note taken by one change at most, changes in the order they were made.
// A change that finds none is dormant: it stays in the record, does nothing,
// and applies again when other controls bring such a note back.

export const EMPTY_RECORD = Object.freeze({ changes: Object.freeze([]), added: Object.freeze([]) });

export const MIN_NOTE_SECONDS = 0.02;
export const MAX_EDITS = 100000;   // changes plus added notes a record may hold

/**
 * Created notes sorted by start, with what matching needs to search them by
 * time, and each as shown when no edit touches it (made once, not per edit).
 */
export function indexNotes(notes) {
  const sorted = [...notes].sort((a, b) => a.start - b.start || a.pitch - b.pitch);
  const starts = Float64Array.from(sorted, (note) => note.start);
  const maxLength = sorted.reduce((longest, note) => Math.max(longest, note.end - note.start), 0);
  const unedited = sorted.map((note, index) => ({ ...note, bends: note.bends ?? null, key: `b${index}` }));
  return { notes: sorted, starts, maxLength, unedited };
}

/** For each change, the index of its note in `base` (from indexNotes), or -1 when it is dormant. */
export function matchChanges(base, changes) {
  const taken = new Set();
  return changes.map(({ origin }) => {
    let best = -1;
    let bestOverlap = 0;
    const from = lowerBound(base.starts, origin.start - base.maxLength);
    for (let i = from; i < base.notes.length && base.starts[i] < origin.end; i++) {
      const note = base.notes[i];
      if (note.pitch !== origin.pitch || taken.has(i)) continue;
      const overlap = Math.min(note.end, origin.end) - Math.max(note.start, origin.start);
      if (overlap > bestOverlap) { best = i; bestOverlap = overlap; }
    }
    if (best >= 0) taken.add(best);
    return best;
  });
}

/**
 * The notes as shown: the created ones with the changes laid over them, then the
 * added ones, each with `key` ("b<index in base>" or "a<id>"). Sorted by start.
 * A note keeps its bends only where it overlaps no other note, as the MIDI file
 * can bend a note alone only then (bends act on the whole channel).
 */
export function applyRecord(base, record, matches = matchChanges(base, record.changes)) {
  const changeOf = new Map();
  matches.forEach((index, c) => { if (index >= 0) changeOf.set(index, record.changes[c]); });
  const shown = [];
  base.notes.forEach((note, index) => {
    const change = changeOf.get(index);
    if (!change) shown.push(base.unedited[index]);
    else if (!change.removed) shown.push({ ...changed(note, change), key: `b${index}` });
  });
  for (const note of record.added) {
    shown.push({ pitch: note.pitch, start: note.start, end: note.end, velocity: note.velocity, bends: null, key: `a${note.id}` });
  }
  shown.sort((a, b) => a.start - b.start || a.pitch - b.pitch);
  dropBendsOfOverlappingNotes(shown);
  return shown;
}

function changed(note, change) {
  const start = Math.max(0, note.start + change.shift + change.startChange);
  const end = Math.max(start + MIN_NOTE_SECONDS, note.end + change.shift + change.endChange);
  return {
    ...note,
    pitch: clampPitch(note.pitch + change.pitchShift),
    start,
    end,
    velocity: change.velocity ?? note.velocity,
    bends: shiftBends(note.bends, change.shift),
  };
}

function shiftBends(bends, shift) {
  if (!bends || shift === 0) return bends ?? null;
  return { times: Float32Array.from(bends.times, (time) => time + shift), values: bends.values };
}

// Shown notes are shared between edits: a note that loses its bends is a copy.
function dropBendsOfOverlappingNotes(sorted) {
  let latestEnd = -Infinity;
  let latestOwner = -1;
  for (let i = 0; i < sorted.length; i++) {
    const note = sorted[i];
    if (note.start < latestEnd) {
      if (note.bends) sorted[i] = { ...note, bends: null };
      const owner = sorted[latestOwner];
      if (owner.bends) sorted[latestOwner] = { ...owner, bends: null };
    }
    if (note.end > latestEnd) { latestEnd = note.end; latestOwner = i; }
  }
}

export const clampPitch = (pitch) => Math.min(127, Math.max(0, Math.round(pitch)));
export const clampVelocity = (velocity) => Math.min(127, Math.max(1, Math.round(velocity)));

/**
 * A record from anything (a saved state, for one): what is not a well-formed
 * edit is left out, numbers are clamped, and null comes back for what is not a
 * record at all.
 */
export function recordFrom(value) {
  if (!value || typeof value !== "object" || !Array.isArray(value.changes) || !Array.isArray(value.added)) return null;
  if (value.changes.length + value.added.length > MAX_EDITS) return null;
  const finite = (x, fallback = 0) => (typeof x === "number" && Number.isFinite(x) ? x : fallback);
  const changes = [];
  for (const c of value.changes) {
    const o = c?.origin;
    if (!o || !Number.isFinite(o.pitch) || !Number.isFinite(o.start) || !Number.isFinite(o.end) || !(o.end > o.start)) continue;
    changes.push(Object.freeze({
      origin: Object.freeze({ pitch: clampPitch(o.pitch), start: o.start, end: o.end }),
      removed: c.removed === true,
      shift: finite(c.shift), pitchShift: Math.round(finite(c.pitchShift)),
      startChange: finite(c.startChange), endChange: finite(c.endChange),
      velocity: Number.isFinite(c.velocity) ? clampVelocity(c.velocity) : null,
    }));
  }
  const added = [];
  const ids = new Set();
  for (const a of value.added) {
    if (!a || !Number.isSafeInteger(a.id) || ids.has(a.id) || !Number.isFinite(a.pitch) ||
        !Number.isFinite(a.start) || !Number.isFinite(a.end) || a.start < 0) continue;
    ids.add(a.id);
    added.push(Object.freeze({
      id: a.id, pitch: clampPitch(a.pitch), start: a.start,
      end: Math.max(a.start + MIN_NOTE_SECONDS, a.end), velocity: clampVelocity(finite(a.velocity, 100)),
    }));
  }
  return Object.freeze({ changes: Object.freeze(changes), added: Object.freeze(added) });
}

function lowerBound(sorted, value) {
  let lo = 0;
  let hi = sorted.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (sorted[mid] < value) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}
