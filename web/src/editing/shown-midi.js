// The MIDI file of the notes as shown, hand edits included: what the drag and
// Save MIDI… carry. Made when asked for and kept until the notes change.
import { writeMidiFile } from "../transcription/midi-file.js";

let made = { notes: null, options: null, midi: null };

/** The file for `notes` (as the note editor shows them) with the controls in `options` (tempo, bendRange). */
export function midiOfShownNotes(notes, options) {
  if (made.notes !== notes || made.options !== options) {
    made = { notes, options, midi: writeMidiFile(notes, { tempo: options.tempo, bendRange: options.bendRange, trackName: "Transcription" }) };
  }
  return made.midi;
}
