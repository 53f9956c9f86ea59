// The note controls' defaults and ranges, and the one check every caller's
// options go through (the transcriber's API and the page's form alike).
// At their defaults the two sensitivities take the thresholds the take itself
// suggests (take-levels.js); moved, they move the thresholds from there.
import { SCALES } from "./note-edits.js";

export const DEFAULT_OPTIONS = Object.freeze({
  noteSensitivity: 0.5,   // lowers the frame threshold as it rises: higher finds more and longer notes
  splitSensitivity: 0.2,  // lowers the onset threshold as it rises: higher splits repeated notes more readily
  minNoteLength: 0.128,   // seconds; notes this long (to the millisecond) and longer are kept
  pitchBends: "none",     // or "non-overlapping"
  bendRange: 2,           // semitones either way, as the MIDI file states it
  key: 0,                 // 0 = C … 11 = B
  scale: "chromatic",     // chromatic leaves pitches alone
  quantize: 0,            // grid as a fraction of a whole note; 0 = off
  tempo: 120,             // beats per minute, for the grid and the file
});

/** [lowest, highest] of each numeric option; whole numbers where `whole` is set. */
export const OPTION_RANGES = Object.freeze({
  noteSensitivity: [0.01, 0.99],
  splitSensitivity: [0.01, 0.99],
  minNoteLength: [0.01, 2],
  bendRange: [1, 24, "whole"],
  key: [0, 11, "whole"],
  quantize: [0, 1],
  tempo: [20, 300],
});

export const PITCH_BEND_MODES = Object.freeze(["none", "non-overlapping"]);
export const SCALE_IDS = Object.freeze(SCALES.map((scale) => scale.id));

/**
 * Options of any shape (from any caller) as the transcriber uses them: defaults filled
 * in, numbers clamped to their ranges, unknown words replaced by the default, other keys dropped.
 */
export function normaliseOptions(options = {}) {
  const given = options !== null && typeof options === "object" ? options : {};
  const o = { ...DEFAULT_OPTIONS };
  for (const [name, [low, high, whole]] of Object.entries(OPTION_RANGES)) {
    const value = given[name];
    const number = typeof value === "number" || (typeof value === "string" && value.trim() !== "") ? Number(value) : NaN;
    if (!Number.isFinite(number)) continue;
    const clamped = Math.min(high, Math.max(low, number));
    o[name] = whole ? Math.round(clamped) : clamped;
  }
  if (PITCH_BEND_MODES.includes(given.pitchBends)) o.pitchBends = given.pitchBends;
  if (SCALE_IDS.includes(given.scale)) o.scale = given.scale;
  return o;
}
