import { call, isInsideApp, isError } from "./bridge.js";
import { buildArpeggioMidi, bytesToBase64 } from "./midi.js";

const $ = (id) => document.getElementById(id);
const POLL_MS = 100;
const MAX_TAKE_SECONDS = 930;
const MIDI_FILE_NAME = "Arpeggio in C.mid";

// Plain words for every refusal the app can answer with; the code itself is shown too.
const REFUSALS = {
  error_forbidden_origin: "This page's address is not allowed to use the app",
  error_recording_unavailable: "Recording is unavailable: the audio buffer could not be allocated",
  error_not_standalone: "Audio settings belong to the host when running as a plugin",
  error_no_plugin_holder: "The audio settings could not be opened",
  error_invalid_url: "The app refused that web address",
  error_invalid_file_name: "The app refused the MIDI file name",
  error_invalid_midi_data: "The app refused the MIDI data",
  error_write_failed: "The app could not write the MIDI file",
};

function setStatus(text, isErrorText = false) {
  const status = $("status");
  status.textContent = text;
  status.classList.toggle("error", isErrorText);
}

/** Shows a refusal in the status line; returns true when `result` was one. */
function refused(result) {
  if (!isError(result)) return false;
  setStatus(`${REFUSALS[result] ?? "The app refused the request"} (${result}).`, true);
  return true;
}

// Tests open the page with ?report so it posts what it saw to the local server.
const reporting = new URLSearchParams(location.search).has("report");
function report(event, data) {
  if (!reporting) return;
  fetch("/report", { method: "POST", headers: { "Content-Type": "application/json" },
                     body: JSON.stringify({ event, ...data }) }).catch(() => {});
}

// ---- Recorder ---------------------------------------------------------------

function formatLength(secondsText) {
  const centis = Math.max(0, Math.round(Number(secondsText) * 100)) || 0;
  const m = Math.floor(centis / 6000);
  const s = Math.floor((centis % 6000) / 100);
  const cc = centis % 100;
  return `${m}:${String(s).padStart(2, "0")}.${String(cc).padStart(2, "0")}`;
}

function showLevel(levelText) {
  const level = Math.min(1, Math.max(0, Number(levelText) || 0));
  // The bar spans -60..0 dBFS: a linear bar would hardly move for speech.
  const fraction = level > 0 ? Math.min(1, Math.max(0, (20 * Math.log10(level) + 60) / 60)) : 0;
  const meter = $("level");
  meter.querySelector(".meter-fill").style.transform = `scaleX(${fraction})`;
  meter.classList.toggle("hot", level >= 0.9);
  meter.setAttribute("aria-valuenow", String(level));
  meter.setAttribute("aria-valuetext", level.toFixed(3));
  $("level-text").textContent = level.toFixed(3);
}

function showLength(secondsText) {
  $("length").textContent = formatLength(secondsText);
}

function setRecordingUi(recording) {
  const hadFocus = document.activeElement;
  $("record").disabled = recording;
  $("stop").disabled = !recording;
  $("clear").disabled = recording;
  $("rec-state").textContent = recording ? "Recording…" : "";
  // Keep keyboard users on a usable button when the focused one gets disabled.
  if (hadFocus?.disabled) (recording ? $("stop") : $("record")).focus();
}

// Each polling run has its own number so a stale run ends quietly.
let pollRun = 0;

function startPolling() {
  const run = ++pollRun;
  const tick = async () => {
    const [level, length, recording] = await Promise.all(
      [call("getRecordingLevel"), call("getRecordingLength"), call("isRecording")]);
    if (run !== pollRun) return;
    if ([level, length, recording].some(refused)) { pollRun++; setRecordingUi(false); return; }
    showLevel(level);
    showLength(length);
    if (recording === "true") { setTimeout(tick, POLL_MS); return; }
    // The app stopped on its own: the take reached its maximum length.
    pollRun++;
    setRecordingUi(false);
    showLevel(0);
    setStatus(Number(length) >= MAX_TAKE_SECONDS - 0.05
      ? `Recording stopped: the take is full (${formatLength(MAX_TAKE_SECONDS)}).`
      : "Recording stopped.");
    report("autostop", { length });
  };
  tick();
}

async function startRecording() {
  const result = await call("startRecording");
  report("startRecording", { result });
  if (refused(result)) return;
  setRecordingUi(true);
  setStatus("Recording.");
  startPolling();
}

async function stopRecording() {
  pollRun++;
  const result = await call("stopRecording");
  report("stopRecording", { result });
  if (refused(result)) { startPolling(); return; } // still recording: keep the meter alive
  setRecordingUi(false);
  showLevel(0);
  showLength(await call("getRecordingLength"));
  setStatus("Recording stopped.");
}

async function clearRecording() {
  const result = await call("clearRecording");
  if (refused(result)) return;
  showLevel(0);
  showLength(0);
  forgetTake();
  setStatus("Take cleared.");
}

// ---- Fetched take -----------------------------------------------------------

let takeUrl = "";

function forgetTake() {
  if (takeUrl) URL.revokeObjectURL(takeUrl);
  takeUrl = "";
  $("player").removeAttribute("src");
  $("player").load();
  $("save").hidden = true;
  $("save").removeAttribute("href");
  $("take-info").textContent = "";
}

// Decoding through fetch() keeps a 90 MB take off the main thread's JS loop;
// the sliced atob path is only for engines whose fetch refuses data: URLs.
async function base64ToBlob(base64, type) {
  try {
    return await (await fetch(`data:${type};base64,${base64}`)).blob();
  } catch {
    const parts = [];
    const slice = 1 << 20; // multiple of 4, so each slice decodes on its own
    for (let i = 0; i < base64.length; i += slice) {
      const binary = atob(base64.slice(i, i + slice));
      const bytes = new Uint8Array(binary.length);
      for (let j = 0; j < binary.length; j++) bytes[j] = binary.charCodeAt(j);
      parts.push(bytes);
    }
    return new Blob(parts, { type });
  }
}

function formatBytes(n) {
  if (n >= 1 << 20) return `${(n / (1 << 20)).toFixed(1)} MB`;
  if (n >= 1 << 10) return `${(n / (1 << 10)).toFixed(1)} kB`;
  return `${n} bytes`;
}

async function fetchTake() {
  const button = $("fetch");
  button.disabled = true;
  setStatus("Fetching take…");
  try {
    const started = performance.now();
    const text = await call("getRecordedAudio");
    if (text === "") { setStatus("Nothing recorded yet."); return; }
    if (refused(text)) return;
    const { data, mimeType } = JSON.parse(text);
    const blob = await base64ToBlob(data, mimeType || "audio/flac");
    const ms = Math.round(performance.now() - started);

    forgetTake();
    takeUrl = URL.createObjectURL(blob);
    $("player").src = takeUrl;
    const save = $("save");
    save.href = takeUrl;
    const now = new Date(Date.now() - new Date().getTimezoneOffset() * 60000); // local time
    save.download = `Quorvel take ${now.toISOString().slice(0, 16).replace(/[T:]/g, "-")}.flac`;
    save.hidden = false;
    $("take-info").textContent = `${formatBytes(blob.size)} (${blob.type}), fetched in ${ms} ms`;
    setStatus("Take fetched.");
    report("take", { bytes: blob.size, type: blob.type, ms });
  } catch (e) {
    setStatus(`Could not read the take: ${e.message}`, true);
  } finally {
    button.disabled = false;
  }
}

// ---- MIDI drag-out ----------------------------------------------------------

// The native drag has to start while the mouse button is still held, so the
// call goes out on the first mousemove after mousedown. The element is not
// HTML5-draggable and dragstart is cancelled, or WebKit would take the drag.
function setUpMidiDrag() {
  const midiDataUrl = "data:audio/midi;base64," + bytesToBase64(buildArpeggioMidi());
  const box = $("midi-drag");
  let armed = false;

  box.addEventListener("dragstart", (e) => e.preventDefault());
  box.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || box.classList.contains("disabled")) return;
    e.preventDefault();
    armed = true;
  });
  window.addEventListener("mouseup", () => { armed = false; });
  window.addEventListener("mousemove", async (e) => {
    if (!armed) return;
    armed = false;
    if (!(e.buttons & 1)) return;
    const result = await call("dragMidi", midiDataUrl, MIDI_FILE_NAME);
    $("midi-result").textContent = result;
    report("dragMidi", { result });
    if (!refused(result)) setStatus(`Dragging “${MIDI_FILE_NAME}”.`);
  });
}

// ---- Info, settings, website ------------------------------------------------

async function loadInfo() {
  const names = ["sayHello", "version", "deviceId", "isStandalone", "hasAudioInput"];
  const [hello, version, device, standalone, input] =
    await Promise.all(names.map((n) => (n === "sayHello" ? call(n, "page") : call(n))));
  $("info-hello").textContent = hello;
  $("info-version").textContent = version;
  $("info-device").textContent = device || "(not available)";
  $("info-standalone").textContent = standalone === "true" ? "yes" : standalone === "false" ? "no" : standalone;
  $("info-input").textContent = input === "true" ? "yes" : input === "false" ? "no" : input;
  [hello, version, device, standalone, input].some(refused);
  report("info", { hello, version, device, standalone, input });
}

async function openAudioSettings() {
  const result = await call("openAudioSettings");
  if (!refused(result)) setStatus("Audio settings opened.");
}

async function openWebsite(e) {
  e.preventDefault(); // the app opens it in the user's browser instead
  const result = await call("openWebsite", e.currentTarget.href);
  if (!refused(result)) setStatus("Website opened in your browser.");
}

// ---- Start ------------------------------------------------------------------

async function resumeRecorderState() {
  const [recording, length] = await Promise.all([call("isRecording"), call("getRecordingLength")]);
  if (refused(recording) || refused(length)) return;
  showLength(length);
  if (recording === "true") { setRecordingUi(true); startPolling(); }
}

function main() {
  if (!isInsideApp()) {
    $("outside-notice").hidden = false;
    document.querySelectorAll("button").forEach((b) => { b.disabled = true; });
    $("midi-drag").classList.add("disabled");
    $("midi-drag").setAttribute("aria-disabled", "true");
    setStatus("Not running inside the app.", true);
    return;
  }
  $("record").addEventListener("click", startRecording);
  $("stop").addEventListener("click", stopRecording);
  $("clear").addEventListener("click", clearRecording);
  $("fetch").addEventListener("click", fetchTake);
  $("settings").addEventListener("click", openAudioSettings);
  $("website").addEventListener("click", openWebsite);
  setUpMidiDrag();
  loadInfo();
  resumeRecorderState();
}

main();
