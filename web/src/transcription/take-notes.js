// The user's controls turned into notes and a MIDI file, from the model's
// record of a take. Cheap enough to run on every change of a control.
import { createNotes } from "./note-creation.js";
import { quantize, snapToScale } from "./note-edits.js";
import { writeMidiFile } from "./midi-file.js";
import { DEFAULT_OPTIONS, normaliseOptions } from "./default-options.js";

export { DEFAULT_OPTIONS, normaliseOptions };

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
