// "Save MIDI…": the app's save dialog for the notes shown, from the button or
// from the MIDI box with Enter or Space (the box takes keyboard focus).
import { call } from "../bridge.js";
import { bytesToBase64 } from "./base64.js";
import { report } from "./report.js";
import { setStatus } from "./status.js";

const $ = (id) => document.getElementById(id);

/** `current()` as the MIDI drag's: { midi, noteCount, fileName } or null. */
export function setUpSaveMidi({ current, refused }) {
  const button = $("save-midi");
  const box = $("midi-drag");
  let saving = false;

  async function save() {
    const take = current();
    if (saving) return;
    if (!take || !take.noteCount) {
      setStatus(take ? "No notes to save: try a higher note sensitivity." : "No notes to save yet.");
      report("saveMidi", { result: "no_notes", fileName: take?.fileName ?? "", noteCount: 0 });
      return;
    }
    saving = true;
    const { midi, fileName, noteCount } = take;
    try {
      const result = await call("saveMidi", "data:audio/midi;base64," + bytesToBase64(midi), fileName);
      $("midi-result").textContent = result;
      report("saveMidi", { result, fileName, noteCount });
      if (result === "saved") setStatus(`Saved “${fileName}”.`);
      else if (result === "cancelled") setStatus("Not saved.");
      else if (!refused(result)) setStatus(`The MIDI file could not be saved (${result}).`, true);
    } finally {
      saving = false;
    }
  }

  button.addEventListener("click", save);
  box.addEventListener("keydown", (e) => {
    if ((e.key === "Enter" || e.key === " ") && !e.repeat) {
      e.preventDefault();
      save();
    }
  });

  return { save };
}
