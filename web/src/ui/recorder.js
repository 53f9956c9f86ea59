// Record / Stop / Clear, the input meter and the take's length. The app
// sends no events, so while recording the page polls level and length.
import { call } from "../bridge.js";
import { report } from "./report.js";
import { setStatus } from "./status.js";

const $ = (id) => document.getElementById(id);
const POLL_MS = 100;
export const MAX_TAKE_SECONDS = 930;

export function formatLength(secondsText) {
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

const showLength = (secondsText) => { $("length").textContent = formatLength(secondsText); };

function setRecordingUi(recording) {
  const hadFocus = document.activeElement;
  $("record").disabled = recording;
  $("stop").disabled = !recording;
  $("clear").disabled = recording;
  $("fetch").disabled = recording;
  $("rec-state").textContent = recording ? "Recording…" : "";
  document.body.classList.toggle("recording", recording);
  // Keep keyboard users on a usable button when the focused one gets disabled.
  if (hadFocus?.disabled) (recording ? $("stop") : $("record")).focus();
}

/**
 * Wires the recorder. `events.onStarted(startedAt)` runs when a recording
 * starts, `onStopped(startedAt)` when it stopped (by the user or because the
 * take was full), `onCleared()` when the take was emptied. `startedAt` is the
 * Date the take's recording started, as well as the page knows it.
 */
export function setUpRecorder({ refused, onStarted, onStopped, onCleared }) {
  let pollRun = 0;         // each polling run has its own number so a stale run ends quietly
  let startedAt = null;

  function stoppedByItself(length) {
    pollRun++;
    setRecordingUi(false);
    showLevel(0);
    setStatus(Number(length) >= MAX_TAKE_SECONDS - 0.05
      ? `Recording stopped: the take is full (${formatLength(MAX_TAKE_SECONDS)}).`
      : "Recording stopped.");
    report("autostop", { length });
    onStopped(startedAt);
  }

  function startPolling() {
    const run = ++pollRun;
    const tick = async () => {
      const [level, length, recording] = await Promise.all(
        [call("getRecordingLevel"), call("getRecordingLength"), call("isRecording")]);
      if (run !== pollRun) return;
      if ([level, length, recording].some(refused)) { pollRun++; setRecordingUi(false); return; }
      showLevel(level);
      showLength(length);
      if (recording === "true") setTimeout(tick, POLL_MS);
      else stoppedByItself(length);
    };
    tick();
  }

  async function startRecording() {
    const pressedAt = new Date();
    const result = await call("startRecording");
    report("startRecording", { result });
    if (refused(result)) return;
    startedAt = pressedAt;
    setRecordingUi(true);
    setStatus("Recording.");
    onStarted(startedAt);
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
    onStopped(startedAt);
  }

  async function clearRecording() {
    const result = await call("clearRecording");
    if (refused(result)) return;
    showLevel(0);
    showLength(0);
    onCleared();
    setStatus("Take cleared.");
  }

  /**
   * Picks up the recorder as a page loaded earlier left it. Resolves with
   * the length in seconds of a finished take waiting to be transcribed (0 if none).
   */
  async function resume() {
    const [recording, length] = await Promise.all([call("isRecording"), call("getRecordingLength")]);
    if (refused(recording) || refused(length)) return 0;
    showLength(length);
    // The page cannot know when an earlier page started the take: its length before now is the best guess.
    startedAt = new Date(Date.now() - Number(length) * 1000);
    if (recording === "true") { setRecordingUi(true); startPolling(); return 0; }
    return Number(length) || 0;
  }

  $("record").addEventListener("click", startRecording);
  $("stop").addEventListener("click", stopRecording);
  $("clear").addEventListener("click", clearRecording);
  return { resume, startedAt: () => startedAt };
}
