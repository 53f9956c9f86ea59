// The MIDI file of the notes as shown, hand edits included: what the drag and
// Save MIDI… carry. Made when asked for and kept until the notes change.
import { midiForNotes } from "../transcription/take-notes.js";

let made = { notes: null, options: null, midi: null };

/** The file for `notes` (as the note editor shows them) with the controls in `options` (the take's timing, tempo, bendRange). */
export function midiOfShownNotes(notes, options) {
  if (made.notes !== notes || made.options !== options) {
    made = { notes, options, midi: midiForNotes(notes, options).midi };   // in the DAW's time, as the transcriber writes it
  }
  return made.midi;
}
