// What the pointer and the keys mean when editing notes on the piano roll:
// which part of which note is under the pointer, how far a drag moves, and
// which edit a key asks for. Pure functions; piano-roll.js applies them.
import { noteAt, notesAround } from "./note-table.js";

export const EDGE_PX = 5;          // how near a note's end the pointer grabs the end instead of the note
export const DRAG_START_PX = 3;    // a press that moves less is a click

/**
 * The note under (`time`, `pitch`) and the part of it: { index, part: "start" |
 * "end" | "body" }, or null. Just past a note's end still grabs its end, so a
 * short note can be lengthened at any zoom.
 */
export function noteHit(table, time, pitch, pxPerSec, edgePx = EDGE_PX) {
  let index = noteAt(table, time, pitch);
  if (index < 0) index = noteEndingJustBefore(table, time, pitch, edgePx / pxPerSec);
  if (index < 0) return null;
  const start = table.start[index];
  const end = table.end[index];
  const grab = Math.min(edgePx, ((end - start) * pxPerSec) / 3);
  if ((end - time) * pxPerSec <= grab) return { index, part: "end" };
  if ((time - start) * pxPerSec <= grab) return { index, part: "start" };
  return { index, part: "body" };
}

// The note of `pitch` that ended within `seconds` before `time` (the latest ending), or -1.
function noteEndingJustBefore(table, time, pitch, seconds) {
  const [from, to] = notesAround(table, time - seconds, time);
  let found = -1;
  for (let i = from; i < to; i++) {
    const end = table.end[i];
    if (table.pitch[i] === pitch && end <= time && end >= time - seconds && (found < 0 || end > table.end[found])) found = i;
  }
  return found;
}

/** A drag of (dx, dy) pixels as a move in seconds and whole semitones (up is higher). */
export function dragMove(dx, dy, pxPerSec, rowHeight) {
  return { seconds: dx / pxPerSec, semitones: -Math.round(dy / rowHeight) };
}

/**
 * The edit a key press asks for, or null when the key is not an edit (the roll
 * then scrolls or zooms with it as before):
 * { undo } | { redo } | { selectAll } | { next: 1 | -1 } (select the next or previous note alone) | { clear } |
 * { remove } | { move: [seconds, semitones] } | { resize: seconds }.
 * `timeStep` is how far one arrow press moves in time; with Shift it moves a
 * hundredth of a second, and up and down go an octave. Arrows edit only while
 * notes are selected.
 */
export function keyEdit({ key, shiftKey = false, ctrlKey = false, metaKey = false, altKey = false }, { selected, timeStep }) {
  const command = ctrlKey || metaKey;
  const lower = key.length === 1 ? key.toLowerCase() : key;
  if (altKey) return null;
  if (command && lower === "z") return shiftKey ? { redo: true } : { undo: true };
  if (command && lower === "y") return { redo: true };
  if (command && lower === "a") return { selectAll: true };
  if (!command && key === "]") return { next: 1 };
  if (!command && key === "[") return { next: -1 };
  if (!selected) return null;
  const step = shiftKey ? 0.01 : timeStep;
  if (command && key === "ArrowRight") return { resize: step };
  if (command && key === "ArrowLeft") return { resize: -step };
  if (command) return null;
  switch (key) {
    case "Delete": case "Backspace": return { remove: true };
    case "Escape": return { clear: true };
    case "ArrowLeft": return { move: [-step, 0] };
    case "ArrowRight": return { move: [step, 0] };
    case "ArrowUp": return { move: [0, shiftKey ? 12 : 1] };
    case "ArrowDown": return { move: [0, shiftKey ? -12 : -1] };
    default: return null;
  }
}
