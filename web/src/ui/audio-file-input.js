// Ways an audio file reaches the page: the "Open audio file…" button and
// Ctrl+O (the app's open dialog), and a drop of a file on the window. On Linux
// the app's window takes drops from file managers and tells the page with the
// event "audioFileDropped", after which the page asks for the file; a drop the
// web view itself receives arrives as a File.
import { call } from "../bridge.js";
import { appFileSource, blobFileSource, parseFileDescription } from "../audio-files/file-sources.js";
import { report } from "./report.js";
import { setStatus } from "./status.js";

const $ = (id) => document.getElementById(id);

/** `onFile(source)` gets each file opened or dropped; `refused(answer)` shows a refusal. */
export function setUpAudioFileInput({ onFile, refused }) {
  const button = $("open-file");

  async function open() {
    if (button.disabled) return;
    button.disabled = true;
    try {
      const answer = await call("openAudioFile");
      report("openAudioFile", { result: answer.startsWith("{") ? "opened" : answer });
      if (answer === "cancelled") return;
      const file = parseFileDescription(answer);
      if (file) onFile(appFileSource(file));
      else if (!refused(answer)) setStatus("The file could not be opened.", true);
    } finally {
      button.disabled = false;
    }
  }

  async function takeDropped() {
    const file = parseFileDescription(await call("takeDroppedAudioFile"));
    report("fileDropped", { via: "app", name: file?.name ?? "" });
    if (file) onFile(appFileSource(file));
  }

  button.addEventListener("click", open);
  document.addEventListener("keydown", (e) => {
    if ((e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "o") {
      e.preventDefault();
      open();
    }
  });
  window.__JUCE__?.backend?.addEventListener("audioFileDropped", takeDropped);

  // A drop the web view receives itself (where the app's window does not take it first).
  const hasFiles = (e) => Array.from(e.dataTransfer?.types ?? []).includes("Files");
  document.addEventListener("dragover", (e) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
  });
  document.addEventListener("drop", (e) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    const file = e.dataTransfer.files[0];
    report("fileDropped", { via: "page", name: file?.name ?? "" });
    if (file) onFile(blobFileSource(file));
  });
}

/** The MIDI file's name for notes from the audio file `name`: its name with ".mid" in place of its extension. */
export function midiNameForFile(name) {
  const base = String(name).replace(/\.[^./\\]{1,5}$/, "").replace(/[\u0000-\u001f\u007f/\\]/g, "_").slice(0, 200);
  return `${base || "Audio file"}.mid`;
}
