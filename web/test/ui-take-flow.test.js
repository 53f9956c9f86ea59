// The page's own flow, from Stop to notes to the drag, with the app's bridge
// and the transcriber stood in for: what it asks for, in which order, what
// it shows, and how a newer take or Cancel ends an older transcription.
import { test } from "node:test";
import assert from "node:assert/strict";
import { register } from "node:module";
import { installFakePage } from "./helpers/ui-fake-page.js";
import { readMidi } from "./helpers/read-midi.js";

const fakeTranscriber = new URL("./helpers/ui-fake-transcriber.js", import.meta.url).href;
register("data:text/javascript," + encodeURIComponent(`
  export async function resolve(specifier, context, next) {
    // Every page module that imports the transcriber gets the stand-in.
    const fromPage = (context.parentURL ?? "").endsWith("/src/app.js") || (context.parentURL ?? "").includes("/src/ui/");
    if (fromPage && (specifier === "./transcriber.js" || specifier === "../transcriber.js")) {
      return { url: ${JSON.stringify(fakeTranscriber)}, shortCircuit: true };
    }
    return next(specifier, context);
  }`));

const EXPORT_TEXT = '{"data":"ZkxhQwAAACI=","mimeType":"audio/flac"}';
let recording = false;
const page = installFakePage({
  search: "?report",
  answers: {
    sayHello: (who) => `Hello ${who}`, version: () => "1.1.0", deviceId: () => "", isStandalone: () => "true",
    hasAudioInput: () => "true",
    isRecording: () => String(recording),
    getRecordingLevel: () => "0.100",
    getRecordingLength: () => "3.00",
    startRecording: () => { recording = true; return "recording_started"; },
    stopRecording: () => { recording = false; return "recording_stopped"; },
    clearRecording: () => "recording_cleared",
    getRecordedAudio: () => EXPORT_TEXT,
    dragMidi: () => "ok",
  },
});
const { byId, calls, reports } = page;
const text = (id) => byId(id).textContent;
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function until(what, check, timeoutMs = 2000) {
  for (const end = Date.now() + timeoutMs; Date.now() < end; await wait(5)) if (check()) return;
  assert.fail(`timed out waiting for ${what}`);
}

// The form's fields hold values as a browser's would after the page set them.
for (const id of ["note-sensitivity", "split-sensitivity", "min-note-length", "pitch-bends", "key", "scale", "quantize", "tempo", "mix"]) {
  byId(id).value = id === "mix" ? "0.5" : "";
}
await import("../src/app.js");
const transcriber = globalThis.fakeTranscriber;
await until("the page to start", () => calls.some(([name]) => name === "isRecording"));

/** The note-on pitches of the MIDI file in a dragMidi data URL, in file order. */
const pitchesIn = (dataUrl) => readMidi(new Uint8Array(Buffer.from(dataUrl.split(",")[1], "base64"))).tracks[1]
  .filter((e) => e.type === "channel" && (e.status & 0xf0) === 0x90 && e.data[1] > 0).map((e) => e.data[0]);
const notesOf = (count) => Array.from({ length: count }, (_, i) => ({ pitch: 60 + (i % 12), start: i * 0.25, end: i * 0.25 + 0.2, velocity: 100 }));
transcriber.notesFor = (options) => {
  const count = Math.round(options.noteSensitivity * 10);
  return { notes: notesOf(count), midi: Uint8Array.of(0x4d, 0x54, 0x68, 0x64, count) };
};

async function recordAndStop() {
  byId("record").click();
  await until("recording", () => byId("stop").disabled === false);
  byId("stop").click();
  await until("a transcription to start", () => transcriber.starts.length > startsBefore);
}
let startsBefore = 0;

test("after Stop the take is fetched, transcribed with progress, and its notes shown and reported", async () => {
  startsBefore = transcriber.starts.length;
  await recordAndStop();
  const start = transcriber.starts.at(-1);
  assert.equal(start.text, EXPORT_TEXT, "the transcriber gets the app's export text as it is");
  assert.equal(byId("cancel").hidden, false);
  start.onProgress(0.42);
  assert.equal(text("transcribe-text"), "Transcribing… 42 %");

  start.resolve(3);
  await until("notes", () => text("note-count") !== "–");
  assert.equal(text("note-count"), "5 notes", "the form's defaults went to notes()");
  assert.equal(byId("cancel").hidden, true);
  assert.equal(text("midi-drag-label"), "Drag MIDI into your DAW (5 notes)");
  assert.match(text("midi-file-name"), /^Take \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.mid$/);
  await until("the transcribed report", () => reports.some((r) => r.event === "transcribed"));
  const transcribed = reports.find((r) => r.event === "transcribed");
  assert.equal(transcribed.noteCount, 5);
  assert.ok(transcribed.ms >= 0);
  assert.ok(reports.some((r) => r.event === "take" && r.bytes === 8), "the take's FLAC bytes for the save link");
});

test("note settings redo the notes once for the latest change, without the model", async () => {
  const startsNow = transcriber.starts.length;
  const notesBefore = transcriber.notesCalls.length;
  for (const value of ["0.3", "0.6", "0.9"]) {
    byId("note-sensitivity").value = value;
    byId("note-controls").dispatch("input");
  }
  await until("the redone notes", () => text("note-count") === "9 notes");
  await wait(150);
  assert.equal(transcriber.notesCalls.length - notesBefore, 1);
  assert.equal(transcriber.notesCalls.at(-1).noteSensitivity, 0.9);
  assert.equal(transcriber.starts.length, startsNow);
});

test("the drag box sends the notes' MIDI under the take's name", async () => {
  const callsBefore = calls.length;
  byId("midi-drag").dispatch("mousedown");
  page.windowEvent("mousemove", { buttons: 1 });
  page.windowEvent("mousemove", { buttons: 1 });
  await until("the drag's answer", () => text("midi-result") === "ok");
  const drags = calls.slice(callsBefore).filter(([name]) => name === "dragMidi");
  assert.equal(drags.length, 1);
  const [, dataUrl, fileName] = drags[0];
  assert.deepEqual(pitchesIn(dataUrl), notesOf(9).map((n) => n.pitch), "the file holds the notes as shown");
  assert.equal(fileName, text("midi-file-name"));
  const dragReport = reports.findLast((r) => r.event === "dragMidi");
  assert.deepEqual(dragReport, { event: "dragMidi", result: "ok", fileName, noteCount: 9 });
});

test("hand edits on the roll are what the drag carries, and stay when the controls make the notes again", async () => {
  const roll = byId("roll");
  const key = (fields) => roll.dispatch("keydown", { ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...fields });
  const dragged = async () => {
    const callsBefore = calls.length;
    byId("midi-drag").dispatch("mousedown");
    page.windowEvent("mousemove", { buttons: 1 });
    await until("the drag", () => calls.slice(callsBefore).some(([name]) => name === "dragMidi"));
    return pitchesIn(calls.slice(callsBefore).find(([name]) => name === "dragMidi")[1]);
  };
  const nine = notesOf(9).map((n) => n.pitch);

  key({ key: "a", ctrlKey: true });
  key({ key: "ArrowUp" });
  assert.deepEqual(await dragged(), nine.map((p) => p + 1), "every note a semitone up");
  key({ key: "z", ctrlKey: true });
  assert.equal(byId("redo").disabled, false);
  assert.deepEqual(await dragged(), nine, "undone");
  key({ key: "Delete" });
  assert.equal(text("note-count"), "0 notes");
  assert.equal(text("midi-drag-label"), "Drag MIDI into your DAW", "nothing to drag once all are deleted");
  byId("undo").click();
  assert.equal(text("note-count"), "9 notes");
  key({ key: "Escape" });
  assert.equal(byId("delete-notes").disabled, true, "nothing selected");

  // All an octave down, then other controls: the notes made again are moved too.
  key({ key: "a", ctrlKey: true });
  key({ key: "ArrowDown", shiftKey: true });
  byId("note-sensitivity").value = "0.8";
  byId("note-controls").dispatch("input");
  await until("the redone notes", () => text("note-count") === "8 notes");
  assert.deepEqual(await dragged(), notesOf(8).map((n) => n.pitch - 12), "the move survived the new notes");
  for (let i = 0; i < 2; i++) byId("undo").click();
  byId("note-sensitivity").value = "0.9";
  byId("note-controls").dispatch("input");
  await until("the redone notes", () => text("note-count") === "9 notes");
});

test("Cancel ends the transcription and says so; Transcribe take starts it again", async () => {
  startsBefore = transcriber.starts.length;
  byId("fetch").click();
  await until("a new transcription", () => transcriber.starts.length > startsBefore);
  const start = transcriber.starts.at(-1);
  byId("cancel").click();
  await until("the cancelled state", () => byId("cancel").hidden);
  assert.equal(start.signal.aborted, true);
  assert.equal(text("transcribe-text"), "Transcription cancelled.");
  assert.match(text("status"), /^Transcription cancelled/);
  assert.equal(text("note-count"), "–", "the old take's notes went with it");
});

test("Record during a transcription drops it quietly; a transcriber error is shown, not thrown", async () => {
  startsBefore = transcriber.starts.length;
  byId("fetch").click();
  await until("a transcription", () => transcriber.starts.length > startsBefore);
  const dropped = transcriber.starts.at(-1);
  byId("record").click();
  await until("recording", () => byId("stop").disabled === false);
  assert.equal(dropped.signal.aborted, true);
  await wait(20);
  assert.doesNotMatch(text("status"), /cancelled/i);
  assert.equal(byId("cancel").hidden, true);

  startsBefore = transcriber.starts.length;
  byId("stop").click();
  await until("a transcription", () => transcriber.starts.length > startsBefore);
  const { TranscriptionError } = await import(fakeTranscriber);
  transcriber.starts.at(-1).reject(new TranscriptionError("silent", "The take is silent: nothing to transcribe."));
  await until("the error", () => text("status") === "The take is silent: nothing to transcribe.");
  assert.ok(byId("status").classList.contains("error"));
  assert.equal(byId("cancel").hidden, true);
});

test("each recording is transcribed as it is recorded, and Stop finishes that transcription", async () => {
  const livesBefore = transcriber.lives.length;
  startsBefore = transcriber.starts.length;
  await recordAndStop();
  const live = transcriber.lives.at(-1);
  assert.equal(transcriber.lives.length, livesBefore + 1, "Record began one live transcription");
  assert.equal(live.finished, true, "Stop finished it instead of starting anew");
  assert.equal(live.cancelled, false);
  transcriber.starts.at(-1).resolve(3);
  await until("its notes", () => text("note-count") !== "–");
});
