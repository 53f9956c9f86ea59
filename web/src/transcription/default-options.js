// The note controls' defaults, shared by the transcriber and the page's form.
// The two sensitivities were chosen on our test tunes (benchmarks/
// transcription_accuracy.mjs): the model's own reference thresholds (onsets
// 0.5, frames 0.3) leave many faint notes that were never played, and notes
// that a higher onset threshold misses are mostly found again by following
// the leftover activation.
export const DEFAULT_OPTIONS = Object.freeze({
  noteSensitivity: 0.5,   // 1 − the frame threshold: higher finds more and longer notes
  splitSensitivity: 0.2,  // 1 − the onset threshold: higher splits repeated notes more readily
  minNoteLength: 0.128,   // seconds
  pitchBends: "none",     // or "non-overlapping"
  bendRange: 2,           // semitones either way, as the MIDI file states it
  key: 0,                 // 0 = C … 11 = B
  scale: "chromatic",     // chromatic leaves pitches alone
  quantize: 0,            // grid as a fraction of a whole note; 0 = off
  tempo: 120,             // beats per minute, for the grid and the file
});
