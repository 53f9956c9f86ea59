// What a hand edit costs the page on a long take: the note editor over made-up
// notes as dense as a busy 930 s take (every 90 ms, some with bends), timed for
// the steps the page runs on each edit (the edits laid over the notes, the roll's
// table) and for the MIDI file the drag then writes. The roll itself draws only
// what is in view, so its cost does not grow with the take.
// Run by hand: node benchmarks/note_editing.mjs [NOTES]
import { createNoteEditor } from "../web/src/editing/note-editor.js";
import { writeMidiFile } from "../web/src/transcription/midi-file.js";

const count = Number(process.argv[2] ?? 10000);
const bent = (start) => ({ times: Float32Array.from({ length: 20 }, (_, i) => start + i * 0.0116),
                           values: Int16Array.from({ length: 20 }, (_, i) => (i * 97) % 2000 - 1000) });
const notes = Array.from({ length: count }, (_, i) => {
  const start = i * 0.09;
  return { pitch: 40 + ((i * 7) % 40), start, end: start + 0.3, velocity: 90, bends: i % 10 ? null : bent(start) };
});

/** Median milliseconds of `runs` calls of `step` (after one to warm up). */
function time(step, runs = 15) {
  step();
  const took = [];
  for (let i = 0; i < runs; i++) {
    const started = performance.now();
    step();
    took.push(performance.now() - started);
  }
  return took.sort((a, b) => a - b)[runs >> 1];
}

const editor = createNoteEditor();
const results = {
  notes: count,
  newNotesMs: time(() => editor.setBase(notes)),
};
editor.select([Math.floor(count / 2)]);
results.moveOneMs = time(() => editor.moveSelected(0.01, 0));
results.velocityOneMs = time(() => editor.setSelectedVelocity(40 + Math.floor(Math.random() * 80)));
results.deleteAndUndoMs = time(() => { editor.select([Math.floor(count / 3)]); editor.removeSelected(); editor.undo(); });
results.newNotesWithOneEditMs = time(() => editor.setBase(notes));
results.midiFileMs = time(() => writeMidiFile(editor.notes, { tempo: 120, bendRange: 2 }));
editor.selectAll();
results.moveAllMs = time(() => editor.moveSelected(0.01, 0), 5);
results.newNotesWithAllEditedMs = time(() => editor.setBase(notes), 5);
for (const [name, value] of Object.entries(results)) console.log(`${name.padEnd(26)} ${typeof value === "number" && name !== "notes" ? value.toFixed(1) : value}`);
console.log(JSON.stringify(results));
