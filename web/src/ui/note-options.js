// The note settings as the form holds them (texts) turned into the options
// the transcriber's notes() takes, with every value brought into its range.
import { DEFAULT_OPTIONS } from "../transcription/default-options.js";

// The same defaults the transcriber fills in, so an untouched form changes nothing.
export const DEFAULTS = DEFAULT_OPTIONS;

export const SCALES = ["chromatic", "major", "minor", "harmonic-minor", "pentatonic-major",
  "pentatonic-minor", "blues", "dorian", "mixolydian"];
const PITCH_BENDS = ["none", "non-overlapping"];

// An empty field means "not set", not zero.
const num = (text) => (String(text ?? "").trim() === "" ? NaN : Number(text));
const clamp = (value, low, high, fallback) =>
  (Number.isFinite(value) ? Math.min(high, Math.max(low, value)) : fallback);

/** "1/16" → 0.0625; "0", "off" or anything unreadable → 0. */
export function parseFraction(text) {
  const match = /^\s*(\d+(?:\.\d+)?)\s*(?:\/\s*(\d+(?:\.\d+)?))?\s*$/.exec(String(text));
  if (!match) return 0;
  const value = match[2] === undefined ? Number(match[1]) : Number(match[1]) / Number(match[2]);
  return Number.isFinite(value) && value > 0 && value <= 1 ? value : 0;
}

/**
 * Options from the form's texts: { noteSensitivity, splitSensitivity (0..1),
 * minNoteLengthMs, pitchBends, key, scale, quantize ("1/8"), tempo }.
 */
export function optionsFromForm(values) {
  return {
    noteSensitivity: clamp(num(values.noteSensitivity), 0, 1, DEFAULTS.noteSensitivity),
    splitSensitivity: clamp(num(values.splitSensitivity), 0, 1, DEFAULTS.splitSensitivity),
    minNoteLength: clamp(num(values.minNoteLengthMs) / 1000, 0.01, 2, DEFAULTS.minNoteLength),
    pitchBends: PITCH_BENDS.includes(values.pitchBends) ? values.pitchBends : DEFAULTS.pitchBends,
    bendRange: DEFAULTS.bendRange,
    key: clamp(Math.round(num(values.key)), 0, 11, DEFAULTS.key),
    scale: SCALES.includes(values.scale) ? values.scale : DEFAULTS.scale,
    quantize: parseFraction(values.quantize),
    tempo: clamp(num(values.tempo), 20, 300, DEFAULTS.tempo),
  };
}
