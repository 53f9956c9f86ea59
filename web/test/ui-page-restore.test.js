// A project opened again: the page gets its saved state from the app and shows
// the saved notes without transcribing, drags the same MIDI file in the DAW's
// time, and saves its state again when the notes change.
import { test } from "node:test";
import assert from "node:assert/strict";
import { register } from "node:module";
import { installFakePage } from "./helpers/ui-fake-page.js";
import { readMidi, notesOf } from "./helpers/read-midi.js";
import { writePageState, readPageState } from "../src/ui/page-state.js";
import { LATE_START_AT_93 } from "./helpers/take-timing.js";

const fakeTranscriber = new URL("./helpers/ui-fake-transcriber.js", import.meta.url).href;
register("data:text/javascript," + encodeURIComponent(`
  export async function resolve(specifier, context, next) {
    const fromPage = (context.parentURL ?? "").endsWith("/src/app.js") || (context.parentURL ?? "").includes("/src/ui/");
    if (fromPage && (specifier === "./transcriber.js" || specifier === "../transcriber.js")) {
      return { url: ${JSON.stringify(fakeTranscriber)}, shortCircuit: true };
    }
    return next(specifier, context);
  }`));

const startedAt = new Date(2026, 11, 13, 14, 5, 33);
// Played with the transport rolling from 1 s at bar 3, beat 2, at 93 BPM.
const savedNotes = [
  { pitch: 60, start: 1.2, end: 1.5, velocity: 90, bends: null },
  { pitch: 64, start: 2.1, end: 2.6, velocity: 80, bends: null },
];
const saved = writePageState({
  fields: { "note-sensitivity": "0.7" },
  time: { numerator: 4, denominator: 4, useHostTime: true, quantizeStrength: 1 },
  take: { startedAt: startedAt.getTime(), seconds: 12.5, timing: LATE_START_AT_93, options: { tempo: 120, bendRange: 2 }, notes: savedNotes },
}).text;
const savedTexts = [];
const page = installFakePage({
  answers: {
    sayHello: (who) => `Hello ${who}`, version: () => "1.1.0", deviceId: () => "", isStandalone: () => "false",
    hasAudioInput: () => "true", isRecording: () => "false", getRecordingLevel: () => "0.000",
    getRecordingLength: () => "12.50",
    getRecordedAudio: () => '{"data":"ZkxhQwAAACI=","mimeType":"audio/flac"}',
    loadPageState: () => JSON.stringify({ status: "restored", page: saved }),
    savePageState: (text) => { savedTexts.push(text); return "ok"; },
    dragMidi: () => "ok",
  },
});
const { byId, calls } = page;
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function until(what, check, timeoutMs = 15000) {
  for (const end = Date.now() + timeoutMs; Date.now() < end; await wait(5)) if (check()) return;
  assert.fail(`timed out waiting for ${what}`);
}
for (const id of ["note-sensitivity", "split-sensitivity", "min-note-length", "pitch-bends", "key", "scale", "quantize", "tempo", "mix",
  "time-numerator", "time-denominator", "quantize-strength"]) byId(id).value = "";
await import("../src/app.js");

test("the saved notes are shown without transcribing, and the drag carries them in the DAW's time", async () => {
  await until("the saved notes", () => byId("note-count").textContent === "2 notes");
  assert.equal(globalThis.fakeTranscriber.starts.length, 0, "nothing transcribed");
  assert.ok(!calls.some(([name]) => name === "getRecordedAudio"), "the take was not even fetched");
  assert.equal(byId("file-start").textContent, "93 BPM, 4/4, from bar 3");
  assert.equal(byId("midi-file-name").textContent, "Take 2026-12-13 14-05-33.mid");

  byId("midi-drag").dispatch("mousedown");
  page.windowEvent("mousemove", { buttons: 1 });
  await until("the drag", () => calls.some(([name]) => name === "dragMidi"));
  const [, dataUrl] = calls.find(([name]) => name === "dragMidi");
  const file = readMidi(new Uint8Array(Buffer.from(dataUrl.split(",")[1], "base64")));
  // Bar 3 starts at quarter 8; the transport was at quarter 9 at 1 s and moved 1.55 quarters a second.
  assert.deepEqual(notesOf(file.tracks[1]).map((n) => [n.pitch, n.startTick]),
    [[60, Math.round((9 + 0.2 * 1.55 - 8) * 480)], [64, Math.round((9 + 1.1 * 1.55 - 8) * 480)]]);
});

test("a change of the notes is saved again, with the take's timing", async () => {
  byId("roll").dispatch("keydown", { key: "a", ctrlKey: true, shiftKey: false, altKey: false, metaKey: false });
  byId("roll").dispatch("keydown", { key: "ArrowUp", ctrlKey: false, shiftKey: false, altKey: false, metaKey: false });
  await until("a save", () => savedTexts.some((text) => readPageState(text).state?.take?.notes[0]?.pitch === 61));
  const { take } = readPageState(savedTexts.at(-1)).state;
  assert.deepEqual(take.timing, LATE_START_AT_93);
  assert.equal(take.startedAt, startedAt.getTime());
  assert.deepEqual(take.notes.map((n) => n.pitch), [61, 65]);
});
