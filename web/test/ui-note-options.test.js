import { test } from "node:test";
import assert from "node:assert/strict";
import { DEFAULTS, optionsFromForm, parseFraction } from "../src/ui/note-options.js";

test("grid texts read as fractions of a whole note", () => {
  const cases = [["1/4", 0.25], ["1/16", 0.0625], ["1/12", 1 / 12], ["0", 0], ["off", 0], ["", 0],
    ["1/0", 0], ["3/2", 0], ["0.125", 0.125], ["-1/4", 0]];
  for (const [text, value] of cases) assert.equal(parseFraction(text), value, text);
});

test("form values become transcriber options within their ranges", () => {
  assert.deepEqual(optionsFromForm({
    noteSensitivity: "0.35", splitSensitivity: "1", minNoteLengthMs: "58", pitchBends: "non-overlapping",
    key: "9", scale: "minor", quantize: "1/8", tempo: "96",
  }), { noteSensitivity: 0.35, splitSensitivity: 1, minNoteLength: 0.058, pitchBends: "non-overlapping",
    bendRange: 2, key: 9, scale: "minor", quantize: 0.125, tempo: 96 });

  // Out of range values are clamped; unknown or empty ones fall back to the defaults.
  assert.deepEqual(optionsFromForm({
    noteSensitivity: "7", splitSensitivity: "-1", minNoteLengthMs: "0", pitchBends: "all",
    key: "14", scale: "lydian", quantize: "x", tempo: "",
  }), { ...DEFAULTS, noteSensitivity: 1, splitSensitivity: 0, minNoteLength: 0.01, key: 11 });
  assert.equal(optionsFromForm({ tempo: "5" }).tempo, 20);
  assert.deepEqual(optionsFromForm({}), DEFAULTS);
});
