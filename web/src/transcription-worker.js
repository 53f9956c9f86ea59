// The transcription worker: holds the model and the record of the latest
// take, so the page's thread never runs anything heavy. Messages in:
//   start { id, text, wasmPaths }   analyse a take (the export text as the app gave it)
//   cancel { id }                   stop analysing it
//   notes { id, requestId, options } notes and MIDI for the controls
//   audio { id, requestId }         the take at the model's rate, for playback
//   close { id }                    forget it
// Messages out: progress { id, fraction }, analysed { id, duration },
// notes/audio { requestId, ... }, failed { id | requestId, name, code, message }.
import { createModelRunner } from "./transcription/model-runner.js";
import { bundledModel } from "./transcription/bundled-model.js";
import { parseExportText } from "./transcription/export-text.js";
import { analyseTake } from "./transcription/take-analysis.js";
import { notesForOptions } from "./transcription/take-notes.js";
import { TranscriptionError } from "./transcription/transcription-error.js";

let runner = null;
let take = null;            // { id, duration, posteriors, audio } of the latest analysed take
let analysingId = null;
const cancelled = new Set();

function loadModel(wasmPaths) {
  // Threads only where memory may be shared between them (a cross-origin isolated page).
  const threads = self.crossOriginIsolated ? Math.max(1, navigator.hardwareConcurrency || 1) : 1;
  runner ??= createModelRunner({ model: bundledModel, wasmPaths, threads });
  return runner;
}

async function start({ id, text, wasmPaths }) {
  take = null; // a new take replaces the last one, and its memory goes first
  if (analysingId !== null) cancelled.add(analysingId);
  analysingId = id;
  try {
    const bytes = parseExportText(text);
    text = null;
    const model = await loadModel(wasmPaths);
    const result = await analyseTake(bytes, model, {
      keepAudio: true,
      isCancelled: () => cancelled.has(id),
      onProgress: (fraction) => self.postMessage({ type: "progress", id, fraction }),
    });
    if (cancelled.has(id)) throw new DOMException("Transcription cancelled", "AbortError");
    take = { id, ...result };
    self.postMessage({ type: "analysed", id, duration: result.duration, threads: model.threads() });
  } catch (error) {
    self.postMessage({ type: "failed", id, ...describe(error) });
  } finally {
    cancelled.delete(id);
    if (analysingId === id) analysingId = null;
  }
}

function notes({ id, requestId, options }) {
  try {
    if (take?.id !== id) throw new TranscriptionError("no_take", "That take is no longer here: transcribe it again.");
    const { notes, midi, options: used } = notesForOptions(take.posteriors, options);
    self.postMessage({ type: "notes", requestId, notes, midi, options: used }, [midi.buffer]);
  } catch (error) {
    self.postMessage({ type: "failed", requestId, ...describe(error) });
  }
}

function audio({ id, requestId }) {
  if (take?.id !== id || !take.audio) {
    self.postMessage({ type: "failed", requestId, name: "TranscriptionError", code: "no_take", message: "That take is no longer here." });
    return;
  }
  const samples = take.audio.slice();
  self.postMessage({ type: "audio", requestId, samples, sampleRate: 22050 }, [samples.buffer]);
}

function describe(error) {
  if (error?.name === "AbortError") return { name: "AbortError", message: error.message };
  if (error instanceof TranscriptionError) return { name: error.name, code: error.code, message: error.message };
  return { name: "Error", code: "internal", message: `Transcription failed: ${error?.message ?? error}` };
}

self.onmessage = ({ data }) => {
  switch (data?.type) {
    case "start": start(data); break;
    case "cancel": if (data.id === analysingId) cancelled.add(data.id); break;
    case "notes": notes(data); break;
    case "audio": audio(data); break;
    case "close": if (take?.id === data.id) take = null; break;
    default: break;
  }
};
