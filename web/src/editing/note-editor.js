// The hand edits of the shown notes, apart from any page: a selection, the
// edits on it (remove, move, lengthen or shorten, velocity, add), undo and redo.
// The notes the controls create are the base; the edits are a record laid over
// it (edit-record.js), so a base created anew for other controls keeps them.
import { toNoteTable } from "../ui/note-table.js";
import {
  EMPTY_RECORD, MAX_EDITS, MIN_NOTE_SECONDS, applyRecord, clampPitch, clampVelocity, indexNotes, matchChanges, recordFrom,
} from "./edit-record.js";

const MAX_UNDO_STEPS = 500;
const MAX_UNDO_EDITS = 1000000;   // edits held by all undo steps together: moving 10,000 notes 500 times is not kept whole

/** `onChange(what)` hears "notes" when the shown notes changed and "selection" when only the selection did. */
export function createNoteEditor({ onChange = () => {} } = {}) {
  let base = indexNotes([]);
  let record = EMPTY_RECORD;
  let matches = [];
  let shown = [];
  let table = toNoteTable([]);
  let indexOfKey = new Map();
  let selection = new Set();
  let undoSteps = [];
  let redoSteps = [];
  let lastStepKind = "";   // a run of velocity changes makes one undo step
  let nextAddedId = 1;

  function relay() {
    matches = matchChanges(base, record.changes);
    shown = applyRecord(base, record, matches);
    indexOfKey = new Map(shown.map((note, i) => [note.key, i]));
    selection = new Set([...selection].filter((key) => indexOfKey.has(key)));
    table = toNoteTable(shown);   // shown is sorted by start already, so the table's order is shown's
    table.bends = shown.map((note) => note.bends ?? null);
    markSelection();
    onChange("notes");
  }

  function markSelection() {
    table.selected = new Uint8Array(table.count);
    for (const key of selection) table.selected[indexOfKey.get(key)] = 1;
  }

  function selectionChanged() {
    markSelection();
    onChange("selection");
  }

  // One step of editing: the record before it goes on the undo list.
  function commit(nextRecord, kind) {
    if (nextRecord === record) return;
    if (nextRecord.changes.length + nextRecord.added.length > MAX_EDITS) return;
    if (!(kind && kind === lastStepKind)) {
      undoSteps.push(record);
      let held = undoSteps.reduce((sum, step) => sum + step.changes.length + step.added.length, 0);
      while (undoSteps.length > 1 && (undoSteps.length > MAX_UNDO_STEPS || held > MAX_UNDO_EDITS)) {
        const oldest = undoSteps.shift();
        held -= oldest.changes.length + oldest.added.length;
      }
    }
    redoSteps = [];
    lastStepKind = kind;
    record = nextRecord;
    relay();
  }

  /**
   * The record with `edit(note)` applied to each selected note: `edit` gets the
   * note as shown and returns { removed } or the values it changes
   * ({ pitch, start, end, velocity }), or null to leave it.
   */
  function editSelected(edit) {
    if (!selection.size) return record;
    const changes = [...record.changes];
    let added = [...record.added];
    let touched = false;
    const changeIndexOfBase = new Map();
    matches.forEach((index, c) => { if (index >= 0) changeIndexOfBase.set(index, c); });
    for (const key of selection) {
      const note = shown[indexOfKey.get(key)];
      const result = edit(note);
      if (!result) continue;
      touched = true;
      if (key[0] === "a") {
        const id = Number(key.slice(1));
        added = result.removed ? added.filter((a) => a.id !== id)
          : added.map((a) => (a.id === id ? Object.freeze({ ...a, ...result }) : a));
        continue;
      }
      const baseIndex = Number(key.slice(1));
      const made = base.notes[baseIndex];
      const c = changeIndexOfBase.get(baseIndex);
      const before = c === undefined ? freshChange(made) : changes[c];
      const after = result.removed ? { ...before, removed: true } : changeTowards(before, made, note, result);
      if (c === undefined) { changeIndexOfBase.set(baseIndex, changes.length); changes.push(Object.freeze(after)); }
      else changes[c] = Object.freeze(after);
    }
    return touched ? Object.freeze({ changes: Object.freeze(changes), added: Object.freeze(added) }) : record;
  }

  const selectedNotes = () => [...selection].map((key) => shown[indexOfKey.get(key)]);

  return {
    /** The notes the controls created, for the first time or anew; the edits are laid over them again. */
    setBase(notes) {
      base = indexNotes(notes);
      selection = new Set([...selection].filter((key) => key[0] === "a"));   // created notes' keys name other notes now
      relay();
    },
    /** Shows `notes` (kept from before, say) as they are, with no edits or undo steps. */
    load(notes) {
      this.reset();
      this.setBase(notes);
    },
    /** Forgets the notes, the edits and their undo steps (a new take). */
    reset() {
      base = indexNotes([]);
      record = EMPTY_RECORD;
      undoSteps = [];
      redoSteps = [];
      lastStepKind = "";
      selection = new Set();
      relay();
    },
    /** The notes as shown, sorted by start: { pitch, start, end, velocity (1..127), bends, key }. */
    get notes() { return shown; },
    /** The shown notes as a note table, with `bends` and `selected` (1 per selected note) alongside. */
    get table() { return table; },
    /** The edits as plain data (to keep with a saved state). */
    get record() { return record; },
    /** Puts back edits kept as `record` (anything: what is not an edit is left out); false when it is no record. */
    restore(value) {
      const restored = recordFrom(value);
      if (!restored) return false;
      record = restored;
      nextAddedId = restored.added.reduce((max, a) => Math.max(max, a.id + 1), 1);
      undoSteps = [];
      redoSteps = [];
      lastStepKind = "";
      relay();
      return true;
    },
    /** Edits that find no note among the created ones at these controls (kept for when they do again). */
    get dormantCount() { return matches.filter((index) => index < 0).length; },
    get hasEdits() { return record.changes.length + record.added.length > 0; },

    // ---- Selection (indexes are the table's) ----
    get selectionSize() { return selection.size; },
    /** Selects the notes at `indexes`; with `add`, toggles them in the selection instead. */
    select(indexes, { add = false } = {}) {
      if (!add) selection = new Set();
      for (const index of indexes) {
        const key = shown[index]?.key;
        if (!key) continue;
        if (add && selection.has(key)) selection.delete(key);
        else selection.add(key);
      }
      lastStepKind = "";
      selectionChanged();
    },
    /** Selects the notes that start or sound within [t0, t1] and lie between pitches low and high; `add` keeps the rest. */
    selectInBox(t0, t1, low, high, { add = false } = {}) {
      if (!add) selection = new Set();
      shown.forEach((note, i) => {
        if (note.start <= t1 && note.end >= t0 && note.pitch >= low && note.pitch <= high) selection.add(shown[i].key);
      });
      lastStepKind = "";
      selectionChanged();
    },
    /**
     * Selects the one note after (direction 1) or before (-1) the selection in
     * start order; with none selected, the first starting at `fromTime` or later
     * (or the last before it). Returns its index, or -1 when there is none.
     */
    selectNext(direction, fromTime = 0) {
      let index;
      if (selection.size) {
        const indexes = [...selection].map((key) => indexOfKey.get(key));
        index = direction > 0 ? Math.max(...indexes) + 1 : Math.min(...indexes) - 1;
      } else {
        index = shown.findIndex((note) => note.start >= fromTime);
        if (direction < 0) index = (index < 0 ? shown.length : index) - 1;
      }
      if (index < 0 || index >= shown.length) return -1;
      selection = new Set([shown[index].key]);
      lastStepKind = "";
      selectionChanged();
      return index;
    },
    selectAll() { selection = new Set(shown.map((note) => note.key)); selectionChanged(); },
    clearSelection() { if (selection.size) { selection = new Set(); selectionChanged(); } },
    /** The selected notes' velocity when they share one, else their mean (null with no selection). */
    get selectionVelocity() {
      const notes = selectedNotes();
      return notes.length ? Math.round(notes.reduce((sum, note) => sum + note.velocity, 0) / notes.length) : null;
    },

    // ---- Edits of the selection ----
    removeSelected() { commit(editSelected(() => ({ removed: true })), ""); },
    /** Moves the selection by `seconds` and `semitones`, as far as the take's start and the pitch range let all of it go. */
    moveSelected(seconds, semitones) {
      const notes = selectedNotes();
      if (!notes.length) return;
      let earliest = Infinity;
      let lowest = 127;
      let highest = 0;
      for (const note of notes) {
        earliest = Math.min(earliest, note.start);
        lowest = Math.min(lowest, note.pitch);
        highest = Math.max(highest, note.pitch);
      }
      const dt = Math.max(seconds, -earliest);
      const dp = Math.min(Math.max(Math.round(semitones), -lowest), 127 - highest);
      if (dt === 0 && dp === 0) return;
      commit(editSelected((note) => ({ pitch: note.pitch + dp, start: note.start + dt, end: note.end + dt })), "");
    },
    /** Moves the selected notes' `edge` ("start" or "end") by `seconds`; a note keeps a few milliseconds at least. */
    resizeSelected(edge, seconds) {
      if (!seconds) return;
      commit(editSelected((note) => (edge === "start"
        ? { start: Math.min(note.end - MIN_NOTE_SECONDS, Math.max(0, note.start + seconds)) }
        : { end: Math.max(note.start + MIN_NOTE_SECONDS, note.end + seconds) })), "");
    },
    /** Sets the selection's velocity (1..127); a run of calls is one undo step. */
    setSelectedVelocity(velocity) {
      const v = clampVelocity(velocity);
      commit(editSelected((note) => (note.velocity === v ? null : { velocity: v })), "velocity");
    },
    /** Adds a note { pitch, start, end, velocity } and selects it alone. */
    addNote({ pitch, start, end, velocity = 100 }) {
      if (![pitch, start, end].every(Number.isFinite)) return;
      const from = Math.max(0, start);
      const note = Object.freeze({ id: nextAddedId++, pitch: clampPitch(pitch), start: from,
                                   end: Math.max(from + MIN_NOTE_SECONDS, end), velocity: clampVelocity(velocity) });
      selection = new Set([`a${note.id}`]);
      commit(Object.freeze({ changes: record.changes, added: Object.freeze([...record.added, note]) }), "");
    },

    // ---- Undo ----
    get canUndo() { return undoSteps.length > 0; },
    get canRedo() { return redoSteps.length > 0; },
    undo() {
      if (!undoSteps.length) return;
      redoSteps.push(record);
      record = undoSteps.pop();
      lastStepKind = "";
      relay();
    },
    redo() {
      if (!redoSteps.length) return;
      undoSteps.push(record);
      record = redoSteps.pop();
      lastStepKind = "";
      relay();
    },
  };
}

function freshChange(made) {
  return { origin: Object.freeze({ pitch: made.pitch, start: made.start, end: made.end }),
           removed: false, shift: 0, pitchShift: 0, startChange: 0, endChange: 0, velocity: null };
}

// The change that takes a created note from `now` (as shown) to `wanted`.
// A move (start and end by the same amount) is a shift; an edge alone is a
// start or end change; both stay relative to the created note.
function changeTowards(change, made, now, wanted) {
  const next = { ...change };
  const startBy = (wanted.start ?? now.start) - now.start;
  const endBy = (wanted.end ?? now.end) - now.end;
  const moved = Math.abs(startBy - endBy) < 1e-9 ? startBy : 0;
  next.shift += moved;
  next.startChange += startBy - moved;
  next.endChange += endBy - moved;
  if (wanted.pitch !== undefined) next.pitchShift = clampPitch(wanted.pitch) - made.pitch;
  if (wanted.velocity !== undefined) next.velocity = wanted.velocity;
  return next;
}
