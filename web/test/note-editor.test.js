import { test } from "node:test";
import assert from "node:assert/strict";
import { createNoteEditor } from "../src/editing/note-editor.js";
import { recordFrom } from "../src/editing/edit-record.js";

const note = (pitch, start, end, velocity = 100, bends = null) => ({ pitch, start, end, velocity, bends });
const round = (x) => Math.round(x * 1e6) / 1e6;
const plain = (editor) => editor.notes.map((n) => [n.pitch, round(n.start), round(n.end), n.velocity]);

const BASE = [note(60, 0, 1, 80), note(64, 1, 2, 90), note(67, 2, 3, 100)];
const A = 0, B = 1, C = 2;   // the base's notes in the table, sorted by start

const EDITS = [
  { name: "remove one", select: [B], act: (e) => e.removeSelected(),
    after: [[60, 0, 1, 80], [67, 2, 3, 100]] },
  { name: "remove all", select: [A, B, C], act: (e) => e.removeSelected(), after: [] },
  { name: "move in time and pitch", select: [A], act: (e) => e.moveSelected(0.5, 2),
    after: [[62, 0.5, 1.5, 80], [64, 1, 2, 90], [67, 2, 3, 100]] },
  { name: "move a group as one, stopped by the take's start", select: [B, C], act: (e) => e.moveSelected(-5, 0),
    after: [[60, 0, 1, 80], [64, 0, 1, 90], [67, 1, 2, 100]] },
  { name: "move stopped by the pitch range", select: [A, C], act: (e) => e.moveSelected(0, 100),
    after: [[120, 0, 1, 80], [64, 1, 2, 90], [127, 2, 3, 100]] },
  { name: "lengthen the end", select: [B], act: (e) => e.resizeSelected("end", 0.5),
    after: [[60, 0, 1, 80], [64, 1, 2.5, 90], [67, 2, 3, 100]] },
  { name: "shorten past the start keeps a sliver", select: [B], act: (e) => e.resizeSelected("end", -3),
    after: [[60, 0, 1, 80], [64, 1, 1.02, 90], [67, 2, 3, 100]] },
  { name: "move the start earlier", select: [C], act: (e) => e.resizeSelected("start", -0.5),
    after: [[60, 0, 1, 80], [64, 1, 2, 90], [67, 1.5, 3, 100]] },
  { name: "velocity of the selection", select: [A, C], act: (e) => e.setSelectedVelocity(30),
    after: [[60, 0, 1, 30], [64, 1, 2, 90], [67, 2, 3, 30]] },
  { name: "velocity out of range is clamped", select: [A], act: (e) => e.setSelectedVelocity(400),
    after: [[60, 0, 1, 127], [64, 1, 2, 90], [67, 2, 3, 100]] },
  { name: "add a note", select: [], act: (e) => e.addNote({ pitch: 72, start: 0.25, end: 0.75, velocity: 64 }),
    after: [[60, 0, 1, 80], [72, 0.25, 0.75, 64], [64, 1, 2, 90], [67, 2, 3, 100]] },
];

test("each edit changes what it names, undo takes it back and redo brings it again", () => {
  for (const { name, select, act, after } of EDITS) {
    const editor = createNoteEditor();
    editor.setBase(BASE);
    const before = plain(editor);
    editor.select(select);
    act(editor);
    assert.deepEqual(plain(editor), after, name);
    assert.ok(editor.canUndo, `${name}: undoable`);
    editor.undo();
    assert.deepEqual(plain(editor), before, `${name}: undone`);
    assert.equal(editor.hasEdits, false, `${name}: nothing left after undo`);
    editor.redo();
    assert.deepEqual(plain(editor), after, `${name}: redone`);
    assert.equal(editor.canRedo, false, name);
  }
});

test("steps undo in order, a new edit drops what could be redone, and edits of edited notes build on them", () => {
  const editor = createNoteEditor();
  editor.setBase(BASE);
  const states = [plain(editor)];
  editor.select([A]);
  editor.moveSelected(0.25, 0);       states.push(plain(editor));
  editor.moveSelected(0.25, 1);       states.push(plain(editor));   // the same note again: one change, shifted twice
  editor.resizeSelected("end", 1);    states.push(plain(editor));
  editor.addNote({ pitch: 50, start: 4, end: 5 });
  editor.moveSelected(-1, -2);                                       // the added note, selected as it was drawn
  states.push(plain(editor));
  assert.deepEqual(states.at(-1).find(([pitch]) => pitch === 48), [48, 3, 4, 100]);
  assert.deepEqual(editor.record.changes.length, 1);
  assert.deepEqual(states[3][0], [61, 0.5, 2.5, 80]);

  // The add and the move of the added note were two steps.
  for (let i = states.length - 2; i >= 0; i--) {
    editor.undo();
    if (i === 3) { assert.equal(plain(editor).length, 4, "only the move of the added note is undone"); editor.undo(); }
    assert.deepEqual(plain(editor), states[i], `undo to step ${i}`);
  }
  assert.equal(editor.canUndo, false);
  editor.redo();
  assert.deepEqual(plain(editor), states[1]);
  editor.select([C]);
  editor.removeSelected();
  assert.equal(editor.canRedo, false, "a new edit drops the steps that could be redone");
  editor.undo();
  assert.deepEqual(plain(editor), states[1]);
});

test("a run of velocity changes is one undo step; another selection starts another", () => {
  const editor = createNoteEditor();
  editor.setBase(BASE);
  editor.select([A]);
  for (const v of [70, 60, 50, 40]) editor.setSelectedVelocity(v);
  editor.select([B]);
  editor.setSelectedVelocity(10);
  assert.deepEqual(plain(editor).map((n) => n[3]), [40, 10, 100]);
  editor.undo();
  assert.deepEqual(plain(editor).map((n) => n[3]), [40, 90, 100]);
  editor.undo();
  assert.deepEqual(plain(editor).map((n) => n[3]), [80, 90, 100]);
  assert.equal(editor.canUndo, false);
});

test("edits survive notes created anew where they still apply, and wait for their note where they do not", () => {
  const editor = createNoteEditor();
  editor.setBase([note(60, 0, 1), note(64, 1, 2), note(67, 2, 3), note(60, 3, 4)]);
  editor.select([1]); editor.removeSelected();            // 64 at 1 s
  editor.select([1]); editor.moveSelected(0.5, 1);        // 67 at 2 s (now index 1), to 68 at 2.5 s
  editor.select([2]); editor.setSelectedVelocity(20);     // 60 at 3 s
  editor.addNote({ pitch: 72, start: 5, end: 5.5, velocity: 90 });
  assert.deepEqual(plain(editor), [[60, 0, 1, 100], [68, 2.5, 3.5, 100], [60, 3, 4, 20], [72, 5, 5.5, 90]]);

  // Other controls: the 64 is split in two, the 67 is gone, a 68 appears where the 67 was,
  // the others move a little and a new note shows.
  editor.setBase([note(60, 0.02, 0.9), note(64, 1, 1.4), note(64, 1.5, 2.1), note(68, 2, 3), note(60, 3.05, 4.2), note(50, 5, 6)]);
  assert.deepEqual(plain(editor), [
    [60, 0.02, 0.9, 100],
    [64, 1, 1.4, 100],       // the removal took the part that overlaps the removed note most
    [68, 2, 3, 100],         // not the moved 67: edits find their note by the pitch it was created on
    [60, 3.05, 4.2, 20],     // the velocity follows the note
    [50, 5, 6, 100],
    [72, 5, 5.5, 90],        // added notes stay as drawn
  ]);
  assert.equal(editor.dormantCount, 1, "the move of the 67 has no note at these controls");

  // A move applies as a shift from the note created anew.
  editor.setBase([note(60, 0, 1), note(64, 1, 2), note(67, 2.1, 3), note(60, 3, 4)]);
  assert.deepEqual(plain(editor), [[60, 0, 1, 100], [68, 2.6, 3.5, 100], [60, 3, 4, 20], [72, 5, 5.5, 90]]);
  assert.equal(editor.dormantCount, 0);

  // Undo still steps through the edits, laid over the notes of now.
  editor.undo(); editor.undo();
  assert.deepEqual(plain(editor), [[60, 0, 1, 100], [68, 2.6, 3.5, 100], [60, 3, 4, 100]]);
  editor.undo(); editor.undo();
  assert.deepEqual(plain(editor), [[60, 0, 1, 100], [64, 1, 2, 100], [67, 2.1, 3, 100], [60, 3, 4, 100]]);
});

test("a selection of created notes is dropped when they are created anew; a drawn note stays selected", () => {
  const editor = createNoteEditor();
  editor.setBase(BASE);
  editor.addNote({ pitch: 40, start: 0, end: 1 });
  editor.select([0, 1, 2, 3]);
  editor.setBase(BASE);
  assert.equal(editor.selectionSize, 1);
  assert.deepEqual([...editor.table.selected], [1, 0, 0, 0]);
});

test("box selection takes the notes in its time and pitch range, shift adds to it", () => {
  const editor = createNoteEditor();
  editor.setBase(BASE);
  editor.selectInBox(0.5, 1.5, 60, 64);
  assert.deepEqual([...editor.table.selected], [1, 1, 0]);
  editor.selectInBox(2.5, 2.6, 67, 67, { add: true });
  assert.deepEqual([...editor.table.selected], [1, 1, 1]);
  editor.selectInBox(5, 6, 0, 127);
  assert.equal(editor.selectionSize, 0);
});

test("the next or previous note is selected alone, from the selection or from a time", () => {
  const editor = createNoteEditor();
  editor.setBase(BASE);
  const selected = () => [...editor.table.selected];
  assert.equal(editor.selectNext(1, 0.5), B, "the first starting at 0.5 s or later");
  assert.equal(editor.selectNext(1), C);
  assert.equal(editor.selectNext(1), -1, "none after the last");
  assert.deepEqual(selected(), [0, 0, 1], "the selection stays");
  editor.select([A, C]);
  assert.equal(editor.selectNext(-1), -1, "none before the first");
  assert.equal(editor.selectNext(1), -1);
  editor.clearSelection();
  assert.equal(editor.selectNext(-1, 1.5), B, "the last starting before 1.5 s");
  assert.deepEqual(selected(), [0, 1, 0]);
});

test("bends move with their note and are dropped where the note comes to overlap another", () => {
  const bends = { times: Float32Array.of(1, 1.5), values: Int16Array.of(100, -200) };
  const editor = createNoteEditor();
  editor.setBase([note(60, 0, 0.8), note(64, 1, 2, 100, bends)]);
  editor.select([1]);
  editor.moveSelected(0.5, 2);
  const moved = editor.notes[1];
  assert.deepEqual([...moved.bends.times], [1.5, 2]);
  assert.deepEqual([...moved.bends.values], [100, -200]);
  assert.equal(editor.table.bends[1], moved.bends);
  editor.moveSelected(-1.2, 0);
  assert.equal(editor.notes.find((n) => n.pitch === 66).bends, null, "overlaps the 60: MIDI would bend both");
});

test("a kept record comes back from plain data; anything else is refused or left out", () => {
  const editor = createNoteEditor();
  editor.setBase(BASE);
  editor.select([B]); editor.moveSelected(0.1, -1);
  editor.addNote({ pitch: 90, start: 1, end: 2 });
  const kept = JSON.parse(JSON.stringify(editor.record));

  const again = createNoteEditor();
  again.setBase(BASE);
  assert.equal(again.restore(kept), true);
  assert.deepEqual(plain(again), plain(editor));
  again.addNote({ pitch: 91, start: 1, end: 2 });
  assert.equal(new Set(again.notes.map((n) => n.key)).size, again.notes.length, "a new note gets a key of its own");

  for (const junk of [null, 7, "x", [], { changes: {}, added: [] }, { changes: [], added: null }]) {
    assert.equal(recordFrom(junk), null, JSON.stringify(junk));
  }
  const mixed = recordFrom({
    changes: [{ origin: { pitch: 60, start: 0, end: 1 }, removed: true }, { origin: { pitch: "x" } }, null,
              { origin: { pitch: 64, start: 1, end: 1 } }, { origin: { pitch: 67, start: 2, end: 3 }, shift: NaN, velocity: 1e9 }],
    added: [{ id: 1, pitch: 500, start: 0, end: -4, velocity: 0 }, { id: 1, pitch: 60, start: 0, end: 1 },
            { id: 2.5, pitch: 60, start: 0, end: 1 }, { id: 3, pitch: 60, start: -1, end: 1 }],
  });
  assert.equal(mixed.changes.length, 2);
  assert.equal(mixed.changes[1].shift, 0);
  assert.equal(mixed.changes[1].velocity, 127);
  assert.deepEqual(mixed.added, [{ id: 1, pitch: 127, start: 0, end: 0.02, velocity: 1 }]);
  assert.equal(recordFrom({ changes: new Array(100001).fill(null), added: [] }), null);
});
