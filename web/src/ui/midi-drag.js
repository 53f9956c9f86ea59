// The "Drag MIDI into your DAW" box. The native drag has to start while the
// mouse button is still held, so the call goes out on the first mousemove
// after mousedown. The box is not HTML5-draggable and dragstart is
// cancelled, or WebKit would take the drag.
import { call } from "../bridge.js";
import { bytesToBase64 } from "./base64.js";
import { report } from "./report.js";
import { setStatus } from "./status.js";

const $ = (id) => document.getElementById(id);

/** `current()` gives { midi: Uint8Array, noteCount, fileName } or null when there is nothing yet. */
export function setUpMidiDrag({ current, refused }) {
  const box = $("midi-drag");
  let armed = false;
  let encoded = { midi: null, dataUrl: "" };   // the last MIDI's data URL, made once per MIDI

  const dataUrlOf = (midi) => {
    if (encoded.midi !== midi) encoded = { midi, dataUrl: "data:audio/midi;base64," + bytesToBase64(midi) };
    return encoded.dataUrl;
  };

  async function drag() {
    const take = current();
    if (!take || !take.noteCount) {
      const text = take ? "No notes to drag: try a higher note sensitivity." : "No notes to drag yet.";
      $("midi-result").textContent = "no notes";
      setStatus(text);
      report("dragMidi", { result: "no_notes", fileName: take?.fileName ?? "", noteCount: 0 });
      return;
    }
    const { midi, fileName, noteCount } = take;
    const result = await call("dragMidi", dataUrlOf(midi), fileName);
    $("midi-result").textContent = result;
    report("dragMidi", { result, fileName, noteCount });
    if (!refused(result)) setStatus(`Dragging “${fileName}”.`);
  }

  box.addEventListener("dragstart", (e) => e.preventDefault());
  box.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || box.classList.contains("disabled")) return;
    e.preventDefault();
    armed = true;
  });
  window.addEventListener("mouseup", () => { armed = false; });
  window.addEventListener("mousemove", (e) => {
    if (!armed) return;
    armed = false;
    if (e.buttons & 1) drag();
  });

  return {
    /** Shows whether there is something to drag. */
    update() {
      const take = current();
      const count = take?.noteCount ?? 0;
      box.classList.toggle("empty", !count);
      $("midi-drag-label").textContent = count ? `Drag MIDI into your DAW (${count} ${count === 1 ? "note" : "notes"})` : "Drag MIDI into your DAW";
      $("midi-file-name").textContent = take?.fileName ?? "";
    },
  };
}
