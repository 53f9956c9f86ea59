// The note settings as the form holds them (texts) turned into the options
// the transcriber's notes() takes, through the transcriber's own check.
import { DEFAULT_OPTIONS, normaliseOptions } from "../transcription/default-options.js";
import { SCALES } from "../transcription/note-edits.js";

// The same defaults the transcriber fills in, so an untouched form changes nothing.
export const DEFAULTS = DEFAULT_OPTIONS;

/** The scales the form offers: { id, name }, from the transcriber's one list. */
export const SCALE_CHOICES = Object.freeze(SCALES.map(({ id, name }) =>
  Object.freeze({ id, name: id === "chromatic" ? `${name} (no snap)` : name })));

// An empty field means "not set", not zero.
const num = (text) => (String(text ?? "").trim() === "" ? NaN : Number(text));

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
  return normaliseOptions({
    noteSensitivity: num(values.noteSensitivity),
    splitSensitivity: num(values.splitSensitivity),
    minNoteLength: num(values.minNoteLengthMs) / 1000,
    pitchBends: values.pitchBends,
    key: num(values.key),
    scale: values.scale,
    quantize: parseFraction(values.quantize),
    tempo: num(values.tempo),
  });
}
