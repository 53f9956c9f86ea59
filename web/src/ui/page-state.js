// The page's part of the plugin's saved state (kept with the DAW project): the
// controls, and for the take its timing, the options its notes were made with,
// and the notes as shown (hand edits included), so that a reopened project shows
// the same piano roll and drags the same MIDI without transcribing again. The
// text comes back from outside (a project file anyone may edit): every field is
// checked, and what cannot be used is left out or the whole state refused.
import { parseTakeTiming } from "../transcription/host-time.js";
import { optionsAsUsed } from "../transcription/take-notes.js";

export const PAGE_STATE_KIND = "quorvel-transcription-page";
export const PAGE_STATE_VERSION = 1;
/** The app keeps at most this many bytes of it. */
export const MAX_PAGE_STATE_BYTES = 4 * 1024 * 1024;
const MAX_NOTES = 200_000;
const MAX_FIELDS = 64;
const MAX_BENDS = 100_000;

/**
 * The state as text: `{ text, keptTake }`. `fields`: the note controls' field
 * values by id; `time`: the timing controls' values; `take`: null or
 * `{ startedAt (ms), seconds, timing, options, notes }`. A take whose notes do
 * not fit in the app's limit is left out (keptTake false): the controls still are.
 */
export function writePageState({ fields = {}, time = {}, take = null }) {
  const base = { kind: PAGE_STATE_KIND, version: PAGE_STATE_VERSION, fields, time };
  if (take) {
    const text = JSON.stringify({ ...base, take: { ...take, notes: take.notes.map(packNote) } });
    if (utf8Length(text) <= MAX_PAGE_STATE_BYTES) return { text, keptTake: true };
  }
  return { text: JSON.stringify({ ...base, take: null }), keptTake: !take };
}

/**
 * A saved text read back: `{ status: "ok", state }` with state `{ fields, time,
 * take }` as writePageState took them (checked), or `{ status: "damaged" }` /
 * `{ status: "other_version" }` when nothing of it may be used.
 */
export function readPageState(text) {
  if (typeof text !== "string" || utf8Length(text) > MAX_PAGE_STATE_BYTES) return { status: "damaged" };
  let value;
  try { value = JSON.parse(text); } catch { return { status: "damaged" }; }
  if (!isObject(value) || value.kind !== PAGE_STATE_KIND || !Number.isInteger(value.version)) return { status: "damaged" };
  if (value.version !== PAGE_STATE_VERSION) return { status: "other_version" };
  return {
    status: "ok",
    state: { fields: checkFields(value.fields), time: isObject(value.time) ? value.time : {}, take: checkTake(value.take) },
  };
}

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
const isNumber = (value) => typeof value === "number" && Number.isFinite(value);
const utf8Length = (text) => new TextEncoder().encode(text).length;

function checkFields(fields) {
  const kept = {};
  if (!isObject(fields)) return kept;
  for (const [id, value] of Object.entries(fields).slice(0, MAX_FIELDS)) {
    if (/^[a-z][a-z0-9-]{0,39}$/.test(id) && typeof value === "string" && value.length <= 100) kept[id] = value;
  }
  return kept;
}

function checkTake(take) {
  if (!isObject(take) || !Array.isArray(take.notes) || take.notes.length > MAX_NOTES) return null;
  if (!isNumber(take.seconds) || take.seconds < 0 || take.seconds > 1e6) return null;
  return {
    startedAt: isNumber(take.startedAt) ? take.startedAt : null,
    seconds: take.seconds,
    timing: take.timing === null ? null : parseTakeTiming(take.timing),
    // Checked as the transcriber checks a caller's: a saved range out of bounds breaks playback.
    options: optionsAsUsed(isObject(take.options) ? take.options : {}),
    notes: take.notes.map(unpackNote).filter(Boolean),
  };
}

// A note as [pitch, start, end, velocity] or with its bends [.., times, values]:
// compact, and exact (JSON keeps every digit of a number), so the file made
// again from them is the same file.
function packNote({ pitch, start, end, velocity, bends }) {
  const packed = [pitch, start, end, velocity];
  if (bends && bends.values?.length) packed.push(Array.from(bends.times), Array.from(bends.values));
  return packed;
}

function unpackNote(packed) {
  if (!Array.isArray(packed) || (packed.length !== 4 && packed.length !== 6)) return null;
  const [pitch, start, end, velocity, times, values] = packed;
  if (!Number.isInteger(pitch) || pitch < 0 || pitch > 127) return null;
  if (!isNumber(start) || !isNumber(end) || start < 0 || end <= start) return null;
  if (!isNumber(velocity) || velocity < 1 || velocity > 127) return null;
  return { pitch, start, end, velocity, bends: packed.length === 6 ? unpackBends(times, values) : null };
}

function unpackBends(times, values) {
  if (!Array.isArray(times) || !Array.isArray(values) || times.length !== values.length || times.length > MAX_BENDS) return null;
  if (!times.every(isNumber) || !values.every((v) => Number.isInteger(v) && v >= -8192 && v <= 8191)) return null;
  return { times: Float32Array.from(times), values: Int16Array.from(values) };
}
