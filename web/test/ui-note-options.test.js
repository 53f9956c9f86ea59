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

test("options of any shape, as any page may send them, come back whole and within range", () => {
  let state = 2463534242;
  const random = () => { state ^= state << 13; state >>>= 0; state ^= state >>> 17; state ^= state << 5; state >>>= 0; return state / 2 ** 32; };
  const pick = (list) => list[Math.floor(random() * list.length)];
  const anyValue = (depth = 0) => pick([
    () => random() * 1e6 - 5e5, () => pick([NaN, Infinity, -Infinity, -0, 1e308, 5e-324]), () => String(random() * 3),
    () => pick(["", " ", "0x1f", "1e3", "chromatic", "major", "none", "non-overlapping", "__proto__", "\u0000"]),
    () => null, () => undefined, () => random() < 0.5, () => (depth < 2 ? [anyValue(depth + 1)] : []),
    () => (depth < 2 ? { valueOf: () => 0.5, toString: () => "0.5", nested: anyValue(depth + 1) } : {}),
  ])();
  const names = [...Object.keys(DEFAULTS), "constructor", "__proto__", "extra"];
  for (let i = 0; i < 2000; i++) {
    const options = {};
    for (const name of names) if (random() < 0.5) options[name] = anyValue();
    const o = normaliseOptions(options);
    assert.deepEqual(Object.keys(o).sort(), Object.keys(DEFAULTS).sort());
    for (const [name, [low, high]] of Object.entries(OPTION_RANGES)) {
      assert.ok(Number.isFinite(o[name]) && o[name] >= low && o[name] <= high, `${name}: ${String(o[name])}`);
    }
    assert.ok(SCALES.some((s) => s.id === o.scale) && ["none", "non-overlapping"].includes(o.pitchBends));
  }
});
