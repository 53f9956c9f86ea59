// The user's controls turned into notes and a MIDI file, from the model's
// record of a take. Cheap enough to run on every change of a control.
import { createNotes } from "./note-creation.js";
import { quantize, snapToScale } from "./note-edits.js";
import { writeMidiFile } from "./midi-file.js";
import { DEFAULT_OPTIONS } from "./default-options.js";

export { DEFAULT_OPTIONS };

/** Fills in defaults and clamps each option to its range; unknown keys are ignored. */
export function normaliseOptions(options = {}) {
  const o = { ...DEFAULT_OPTIONS };
  const num = (v, lo, hi, fallback) => (Number.isFinite(Number(v)) && v !== null && v !== "" ? Math.min(hi, Math.max(lo, Number(v))) : fallback);
  o.noteSensitivity = num(options.noteSensitivity, 0.01, 0.99, o.noteSensitivity);
  o.splitSensitivity = num(options.splitSensitivity, 0.01, 0.99, o.splitSensitivity);
  o.minNoteLength = num(options.minNoteLength, 0, 2, o.minNoteLength);
  o.pitchBends = options.pitchBends === "non-overlapping" ? "non-overlapping" : "none";
  o.bendRange = Math.round(num(options.bendRange, 1, 24, o.bendRange));
  o.key = Math.round(num(options.key, 0, 11, o.key));
  o.scale = typeof options.scale === "string" ? options.scale : o.scale;
  o.quantize = num(options.quantize, 0, 1, o.quantize);
  o.tempo = num(options.tempo, 20, 300, o.tempo);
  return o;
}

/** Notes (`{ pitch, start, end, velocity, bends }`) and their MIDI file for `options`. */
export function notesForOptions(posteriors, options = {}) {
  const o = normaliseOptions(options);
  let notes = createNotes(posteriors, {
    frameThreshold: 1 - o.noteSensitivity,
    onsetThreshold: 1 - o.splitSensitivity,
    minNoteLength: o.minNoteLength,
    pitchBends: o.pitchBends,
    bendRange: o.bendRange,
  });
  if (o.scale !== "chromatic") notes = snapToScale(notes, { key: o.key, scale: o.scale });
  if (o.quantize > 0) notes = quantize(notes, { tempo: o.tempo, grid: o.quantize });
  const midi = writeMidiFile(notes, { tempo: o.tempo, bendRange: o.bendRange, trackName: "Transcription" });
  return { notes, midi, options: o };
}
