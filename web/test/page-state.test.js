import { test, describe } from "node:test";
import assert from "node:assert/strict";

import { writePageState, readPageState, MAX_PAGE_STATE_BYTES, PAGE_STATE_KIND } from "../src/ui/page-state.js";
import { createPageStateSync } from "../src/ui/page-state-sync.js";
import { midiForNotes, optionsAsUsed } from "../src/transcription/take-notes.js";
import { LATE_START_AT_93 } from "./helpers/take-timing.js";

const bends = { times: Float32Array.of(1.25, 1.3), values: Int16Array.of(100, -4096) };
const take = {
  startedAt: Date.UTC(2026, 11, 13, 14, 5, 33),
  seconds: 12.5,
  timing: LATE_START_AT_93,
  options: { tempo: 93, quantize: 1 / 16, quantizeStrength: 0.75, bendRange: 2, pitchBends: "non-overlapping" },
  notes: [
    { pitch: 60, start: 1.2000001, end: 1.45, velocity: 90, bends: null },
    { pitch: 64, start: 1.25, end: 1.9, velocity: 71.5, bends },
  ],
};

describe("the page's saved state", () => {
  test("controls, timing and notes come back as they were, and make the same MIDI file", () => {
    const { text, keptTake } = writePageState({ fields: { tempo: "93", scale: "major" }, time: { numerator: 3 }, take });
    assert.equal(keptTake, true);
    const { status, state } = readPageState(text);
    assert.equal(status, "ok");
    assert.deepEqual(state.fields, { tempo: "93", scale: "major" });
    assert.deepEqual(state.time, { numerator: 3 });
    assert.deepEqual(state.take.timing, LATE_START_AT_93);
    assert.deepEqual(state.take.notes, take.notes);
    assert.deepEqual(midiForNotes(state.take.notes, state.take.options).midi, midiForNotes(take.notes, take.options).midi);
  });

  test("a damaged state or one of another version gives nothing", () => {
    const good = JSON.parse(writePageState({ take }).text);
    const cases = [
      ["", "damaged"], ["{", "damaged"], ["null", "damaged"], ["[]", "damaged"], ['"text"', "damaged"],
      [JSON.stringify({ ...good, kind: "something else" }), "damaged"],
      [JSON.stringify({ ...good, version: "1" }), "damaged"],
      [JSON.stringify({ ...good, version: 2 }), "other_version"],
      [JSON.stringify({ ...good, version: 0 }), "other_version"],
      ["x".repeat(MAX_PAGE_STATE_BYTES + 1), "damaged"],
    ];
    for (const [text, status] of cases) assert.deepEqual(readPageState(text), { status }, text.slice(0, 40));
  });

  test("what cannot be used inside a readable state is left out", () => {
    const text = JSON.stringify({
      kind: PAGE_STATE_KIND, version: 1,
      fields: { tempo: "93", "Bad Id": "1", key: 5, long: "x".repeat(101) },
      time: "not an object",
      take: {
        startedAt: "yesterday", seconds: 3, timing: { host: "maybe" }, options: [],
        notes: [[60, 0, 1, 100], [128, 0, 1, 100], [60, 1, 0.5, 100], [60, 0, 1, 0], [60, 0, 1, 100, [0.5], [9000]],
          [61, 0, 1, 100, [0.5], [10]], "note", [60, NaN, 1, 100]],
      },
    });
    const { state } = readPageState(text);
    assert.deepEqual(state.fields, { tempo: "93" });
    assert.deepEqual(state.time, {});
    assert.deepEqual({ ...state.take, notes: null }, { startedAt: null, seconds: 3, timing: null, options: optionsAsUsed({}), notes: null });
    assert.deepEqual(state.take.notes.map((n) => [n.pitch, n.bends && [...n.bends.values]]), [[60, null], [60, null], [61, [10]]]);
    // Options out of their ranges (a bend range the preview cannot play) come back within them.
    const wild = { bendRange: 1e300, tempo: -5, quantizeStrength: 7, scale: "nonsense", pitchBends: {} };
    const restoredOptions = readPageState(JSON.stringify({ kind: PAGE_STATE_KIND, version: 1,
      take: { seconds: 1, notes: [], options: wild } })).state.take.options;
    assert.deepEqual([restoredOptions.bendRange, restoredOptions.tempo, restoredOptions.quantizeStrength, restoredOptions.scale, restoredOptions.pitchBends],
      [24, 20, 1, "chromatic", "none"]);
    for (const badTake of [{ seconds: -1, notes: [] }, { seconds: 1, notes: {} }, { notes: [] }]) {
      assert.equal(readPageState(JSON.stringify({ kind: PAGE_STATE_KIND, version: 1, take: badTake })).state.take, null);
    }
  });

  test("a take too large for the app is left out and the controls kept", () => {
    const many = Array.from({ length: 120_000 }, (_, i) => ({ pitch: 40 + (i % 40), start: i * 0.0123456789, end: i * 0.0123456789 + 0.1111111, velocity: 100, bends: null }));
    const { text, keptTake } = writePageState({ fields: { tempo: "100" }, take: { ...take, notes: many } });
    assert.equal(keptTake, false);
    assert.ok(text.length < 1000);
    assert.deepEqual(readPageState(text).state, { fields: { tempo: "100" }, time: {}, take: null });
  });
});

describe("saving to and loading from the app", () => {
  /** A stand-in for the app's pair, answering as `answers` says, counting the calls. */
  function fakeApp(answers) {
    const calls = [];
    return { calls, callNative: async (name, params) => { calls.push([name, ...params]); return answers[name](...params); } };
  }

  test("saves wait for quiet, skip what the app already has, and report a refusal", async () => {
    const refusals = [];
    const app = fakeApp({ savePageState: (text) => (text.length > 5 ? "error_too_large" : "ok"), loadPageState: () => '{"status":"restored","page":"abc"}' });
    const sync = createPageStateSync({ callNative: app.callNative, delayMs: 5, onRefused: (a) => refusals.push(a) });
    assert.deepEqual(await sync.load(), { status: "restored", page: "abc" });
    for (const text of ["a", "ab", "abc"]) sync.changed(() => text);
    await new Promise((resolve) => setTimeout(resolve, 30));
    await sync.settled();
    assert.deepEqual(app.calls.map(([name]) => name), ["loadPageState"], "the state the app holds is not sent back");
    sync.changed(() => "abcd");
    await new Promise((resolve) => setTimeout(resolve, 30));
    sync.changed(() => "abcdefgh");
    await new Promise((resolve) => setTimeout(resolve, 30));
    await sync.settled();
    assert.deepEqual(app.calls.slice(1), [["savePageState", "abcd"], ["savePageState", "abcdefgh"]]);
    assert.deepEqual(refusals, ["error_too_large"]);
  });

  test("an app without the pair, or an answer that is not its own, restores nothing and breaks nothing", async () => {
    const cases = [[null, false], ["no answer for loadPageState", true], ['{"status":"fine","page":"x"}', true], ['{"status":"none","page":null}', true]];
    for (const [answer, savesAfter] of cases) {
      const app = fakeApp({ loadPageState: () => answer, savePageState: () => "ok" });
      const sync = createPageStateSync({ callNative: app.callNative, delayMs: 1 });
      const loaded = await sync.load();
      assert.equal(loaded.page, null);
      sync.changed(() => "state");
      await new Promise((resolve) => setTimeout(resolve, 10));
      await sync.settled();
      assert.equal(app.calls.length, savesAfter ? 2 : 1, String(answer));
    }
  });
});
