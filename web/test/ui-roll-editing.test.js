import { test } from "node:test";
import assert from "node:assert/strict";
import { dragMove, keyEdit, noteHit } from "../src/ui/roll-editing.js";
import { toNoteTable } from "../src/ui/note-table.js";

test("the pointer grabs a note's body, its ends, or just past its end; nothing elsewhere", () => {
  const table = toNoteTable([{ pitch: 60, start: 1, end: 2, velocity: 100 }, { pitch: 60, start: 3, end: 3.02, velocity: 100 }]);
  const pxPerSec = 100;   // the 1 s note is 100 px wide, the short one 2 px
  for (const [time, pitch, expected] of [
    [1.5, 60, { index: 0, part: "body" }],
    [1.02, 60, { index: 0, part: "start" }],
    [1.98, 60, { index: 0, part: "end" }],
    [2.04, 60, { index: 0, part: "end" }],      // 4 px past the end
    [2.07, 60, null],                           // 7 px past it
    [1.5, 61, null],
    [3.01, 60, { index: 1, part: "body" }],     // a note 2 px wide moves when grabbed on it...
    [3.04, 60, { index: 1, part: "end" }],      // ...and is lengthened when grabbed just past it
    [0.5, 60, null],
  ]) {
    assert.deepEqual(noteHit(table, time, pitch, pxPerSec), expected, `${time} s, pitch ${pitch}`);
  }
});

test("a drag moves by its seconds and by whole rows, up being higher", () => {
  assert.deepEqual(dragMove(50, -21, 100, 10), { seconds: 0.5, semitones: 2 });
  assert.deepEqual(dragMove(-10, 4, 100, 10), { seconds: -0.1, semitones: -0 });
});

test("keys ask for edits only where they mean one; arrows edit only a selection", () => {
  const step = 0.125;
  for (const [event, selected, expected] of [
    [{ key: "z", ctrlKey: true }, false, { undo: true }],
    [{ key: "Z", ctrlKey: true, shiftKey: true }, false, { redo: true }],
    [{ key: "y", ctrlKey: true }, false, { redo: true }],
    [{ key: "a", metaKey: true }, false, { selectAll: true }],
    [{ key: "Delete" }, true, { remove: true }],
    [{ key: "Backspace" }, true, { remove: true }],
    [{ key: "Delete" }, false, null],
    [{ key: "Escape" }, true, { clear: true }],
    [{ key: "ArrowLeft" }, true, { move: [-step, 0] }],
    [{ key: "ArrowRight", shiftKey: true }, true, { move: [0.01, 0] }],
    [{ key: "ArrowUp" }, true, { move: [0, 1] }],
    [{ key: "ArrowDown", shiftKey: true }, true, { move: [0, -12] }],
    [{ key: "ArrowRight", ctrlKey: true }, true, { resize: step }],
    [{ key: "ArrowLeft", ctrlKey: true }, true, { resize: -step }],
    [{ key: "]" }, false, { next: 1 }],
    [{ key: "[" }, true, { next: -1 }],
    [{ key: "ArrowLeft" }, false, null],          // scrolls the view instead
    [{ key: "ArrowLeft", altKey: true }, true, null],
    [{ key: "+" }, true, null],                   // zooms as before
    [{ key: " " }, true, null],                   // plays as before
  ]) {
    assert.deepEqual(keyEdit(event, { selected, timeStep: step }), expected, JSON.stringify(event));
  }
});
