// The note settings form: shows each value as it moves and tells the page
// the new options on every change (the page debounces the note redo).
import { DEFAULTS, SCALE_CHOICES, optionsFromForm } from "./note-options.js";

const $ = (id) => document.getElementById(id);
const STORAGE_KEY = "quorvel.noteSettings";

// Form field id → how its value reads out beside it.
const READOUTS = {
  "note-sensitivity": (v) => `${Math.round(v * 100)} %`,
  "split-sensitivity": (v) => `${Math.round(v * 100)} %`,
  "min-note-length": (v) => `${Math.round(v)} ms`,
};

const DEFAULT_FIELDS = {
  "note-sensitivity": String(DEFAULTS.noteSensitivity),
  "split-sensitivity": String(DEFAULTS.splitSensitivity),
  "min-note-length": String(Math.round(DEFAULTS.minNoteLength * 1000)),
  "pitch-bends": DEFAULTS.pitchBends,
  "key": String(DEFAULTS.key),
  "scale": DEFAULTS.scale,
  "quantize": DEFAULTS.quantize ? `1/${Math.round(1 / DEFAULTS.quantize)}` : "0",
  "tempo": String(DEFAULTS.tempo),
};

function readForm() {
  return optionsFromForm({
    noteSensitivity: $("note-sensitivity").value,
    splitSensitivity: $("split-sensitivity").value,
    minNoteLengthMs: $("min-note-length").value,
    pitchBends: $("pitch-bends").value,
    key: $("key").value,
    scale: $("scale").value,
    quantize: $("quantize").value,
    tempo: $("tempo").value,
  });
}

function showReadouts() {
  for (const [id, format] of Object.entries(READOUTS)) {
    const text = format(Number($(id).value));
    $(`${id}-value`).textContent = text;
    $(id).setAttribute("aria-valuetext", text);
  }
  // A key means nothing to the chromatic scale.
  $("key").disabled = $("scale").value === "chromatic";
}

// The last settings come back with the next take and the next session. Storage
// can be missing or refused (a private origin); the defaults then stand.
function saveFields() {
  try {
    const values = Object.fromEntries(Object.keys(DEFAULT_FIELDS).map((id) => [id, $(id).value]));
    localStorage.setItem(STORAGE_KEY, JSON.stringify(values));
  } catch { /* settings are simply not remembered */ }
}

function restoreFields() {
  try {
    const values = JSON.parse(localStorage.getItem(STORAGE_KEY) ?? "{}");
    for (const id of Object.keys(DEFAULT_FIELDS)) {
      if (typeof values[id] !== "string") continue;
      const field = $(id);
      field.value = values[id];
      // A select keeps no value it has no option for; a range clamps. Either way it stays valid.
      if (field.value === "" && field.tagName === "SELECT") field.value = DEFAULT_FIELDS[id];
    }
  } catch { /* nothing usable stored */ }
}

// The scale menu is filled from the transcriber's list, so the two never differ.
function fillScales() {
  const menu = $("scale");
  menu.replaceChildren(...SCALE_CHOICES.map(({ id, name }) => {
    const option = document.createElement("option");
    option.value = id;
    option.textContent = name;
    return option;
  }));
}

/** Wires the form; `onChange(options)` runs on every edit. Returns the current options reader. */
export function setUpNoteControls(onChange) {
  const form = $("note-controls");
  fillScales();
  form.addEventListener("submit", (e) => e.preventDefault());
  const edited = () => { showReadouts(); saveFields(); onChange(readForm()); };
  form.addEventListener("input", edited);
  form.addEventListener("change", edited);
  $("reset-controls").addEventListener("click", () => {
    for (const [id, value] of Object.entries(DEFAULT_FIELDS)) $(id).value = value;
    edited();
  });
  for (const [id, value] of Object.entries(DEFAULT_FIELDS)) $(id).value = value;
  restoreFields();
  showReadouts();
  return { options: readForm };
}
