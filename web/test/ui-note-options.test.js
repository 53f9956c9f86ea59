import { test } from "node:test";
import assert from "node:assert/strict";
import { DEFAULTS, SCALE_CHOICES, optionsFromForm, parseFraction } from "../src/ui/note-options.js";
import { OPTION_RANGES, normaliseOptions } from "../src/transcription/default-options.js";
import { SCALES } from "../src/transcription/note-edits.js";

test("grid texts read as fractions of a whole note", () => {
  const cases = [["1/4", 0.25], ["1/16", 0.0625], ["1/12", 1 / 12], ["0", 0], ["off", 0], ["", 0],
    ["1/0", 0], ["3/2", 0], ["0.125", 0.125], ["-1/4", 0]];
  for (const [text, value] of cases) assert.equal(parseFraction(text), value, text);
});

test("form values become transcriber options within their ranges", () => {
  assert.deepEqual(optionsFromForm({
    noteSensitivity: "0.35", splitSensitivity: "1", minNoteLengthMs: "58", pitchBends: "non-overlapping",
    key: "9", scale: "minor", quantize: "1/8", tempo: "96",
  }), { noteSensitivity: 0.35, splitSensitivity: 0.99, minNoteLength: 0.058, pitchBends: "non-overlapping",
    bendRange: 2, key: 9, scale: "minor", quantize: 0.125, tempo: 96 });

  // Out of range values are clamped; unknown or empty ones fall back to the defaults.
  assert.deepEqual(optionsFromForm({
    noteSensitivity: "7", splitSensitivity: "-1", minNoteLengthMs: "0", pitchBends: "all",
    key: "14", scale: "lydian", quantize: "x", tempo: "",
  }), { ...DEFAULTS, noteSensitivity: 0.99, splitSensitivity: 0.01, minNoteLength: 0.01, key: 11 });
  assert.equal(optionsFromForm({ tempo: "5" }).tempo, 20);
  assert.deepEqual(optionsFromForm({}), DEFAULTS);
});

test("the form and the transcriber's API share one check: the same ranges, the same answer", () => {
  // Values just outside and inside each range, as the form's texts and as an API caller's numbers.
  for (const [name, [low, high]] of Object.entries(OPTION_RANGES)) {
    for (const value of [low - 1, low, (low + high) / 2, high, high + 1]) {
      const api = normaliseOptions({ [name]: value })[name];
      assert.ok(api >= low && api <= high, `${name} ${value} -> ${api}`);
      const field = { minNoteLength: "minNoteLengthMs" }[name] ?? name;
      const text = name === "minNoteLength" ? String(value * 1000) : name === "quantize" ? "" : String(value);
      if (name === "quantize" || name === "bendRange") continue; // the form offers grids and no bend range
      assert.ok(Math.abs(optionsFromForm({ [field]: text })[name] - api) < 1e-12, `${name} ${value}: form and API differ`);
    }
  }
  // Whatever a caller sends, the options come back whole and usable.
  for (const junk of [null, 7, "x", [], { scale: "lydian", pitchBends: "all", tempo: NaN, key: Infinity, noteSensitivity: "0.3x" }]) {
    assert.deepEqual(normaliseOptions(junk), DEFAULTS, JSON.stringify(junk));
  }
});

test("the scale menu offers exactly the scales the transcriber knows", () => {
  assert.deepEqual(SCALE_CHOICES.map((s) => s.id), SCALES.map((s) => s.id));
  for (const { id } of SCALES) assert.equal(optionsFromForm({ scale: id }).scale, id);
});
