// Coordinate math of the piano roll: which stretch of the take is on screen
// (a start time and a zoom in pixels per second), which pitches, and where the
// ruler's marks go. Pure functions of plain values, so they can be tested.

export const MAX_PX_PER_SEC = 1500;
const MIN_VISIBLE_SECONDS = 1;

/** Smallest zoom: the whole take fits the width (never below a useful minimum length). */
export function minPxPerSec(duration, width) {
  return Math.min(MAX_PX_PER_SEC, width / Math.max(duration, MIN_VISIBLE_SECONDS));
}

/** Keeps the zoom within limits and the view within the take. */
export function clampView(view, duration, width) {
  const pxPerSec = Math.min(MAX_PX_PER_SEC, Math.max(minPxPerSec(duration, width), view.pxPerSec));
  const lastStart = Math.max(0, duration - width / pxPerSec);
  const start = Math.min(lastStart, Math.max(0, Number.isFinite(view.start) ? view.start : 0));
  return { start, pxPerSec };
}

export const fitView = (duration, width) => clampView({ start: 0, pxPerSec: 0 }, duration, width);

/** Zooms by `factor`, keeping the time under pixel `anchorX` where it is. */
export function zoomView(view, factor, anchorX, duration, width) {
  const anchorTime = view.start + anchorX / view.pxPerSec;
  const zoomed = clampView({ start: view.start, pxPerSec: view.pxPerSec * factor }, duration, width);
  return clampView({ start: anchorTime - anchorX / zoomed.pxPerSec, pxPerSec: zoomed.pxPerSec }, duration, width);
}

export const scrollView = (view, seconds, duration, width) =>
  clampView({ start: view.start + seconds, pxPerSec: view.pxPerSec }, duration, width);

export const timeToX = (view, time) => (time - view.start) * view.pxPerSec;
export const xToTime = (view, x) => view.start + x / view.pxPerSec;
export const visibleEnd = (view, width) => view.start + width / view.pxPerSec;

/**
 * The pitch rows shown: the notes' range with a little room, at least two
 * octaves, starting on a C so the keyboard reads naturally.
 */
export function pitchSpan(lowPitch, highPitch, minRows = 25) {
  if (!(lowPitch <= highPitch)) return { low: 48, high: 72 };   // no notes: C3..C5
  let low = Math.max(0, lowPitch - 2);
  let high = Math.min(127, highPitch + 2);
  low -= low % 12;
  while (high - low + 1 < minRows) {
    if (high < 127) high++;
    else low--;
  }
  return { low, high };
}

/** Top edge and height of the row of `pitch` (high pitches at the top). */
export function pitchRow(pitch, span, height) {
  const rowHeight = height / (span.high - span.low + 1);
  return { y: (span.high - pitch) * rowHeight, height: rowHeight };
}

/** The pitch whose row holds height `y` (0 at the top), or null outside the rows. */
export function pitchAtY(y, span, height) {
  const rows = span.high - span.low + 1;
  const row = Math.floor((y / height) * rows);
  return row >= 0 && row < rows ? span.high - row : null;
}

const NICE_STEPS = [0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600];

/** Ruler marks in seconds at least `minSpacingPx` apart, on round values. */
export function timeTicks(view, width, minSpacingPx = 70) {
  const step = NICE_STEPS.find((s) => s * view.pxPerSec >= minSpacingPx) ?? 1200;
  const ticks = [];
  const end = visibleEnd(view, width);
  for (let i = Math.ceil(view.start / step - 1e-9) || 0; i * step <= end + 1e-9; i++) ticks.push(i * step);
  return { step, ticks };
}

/**
 * Bar lines for a tempo (quarter-note beats, 4/4): [{ time, bar }] with bar
 * numbers from 1, thinned to every 2nd, 4th, 8th... bar when bars are narrow.
 */
export function barTicks(view, width, tempo, minSpacingPx = 50, beatsPerBar = 4) {
  const barSeconds = (60 / tempo) * beatsPerBar;
  if (!(barSeconds > 0) || !Number.isFinite(barSeconds)) return [];
  let every = 1;
  while (every * barSeconds * view.pxPerSec < minSpacingPx) every *= 2;
  const ticks = [];
  const end = visibleEnd(view, width);
  const first = (Math.ceil(view.start / (barSeconds * every) - 1e-9) || 0) * every;
  for (let bar = first; bar * barSeconds <= end + 1e-9; bar += every) {
    ticks.push({ time: bar * barSeconds, bar: bar + 1 });
  }
  return ticks;
}

/** Beat lines (quarter notes at `tempo`) in view, or none when they would crowd. */
export function beatTimes(view, width, tempo, minSpacingPx = 14) {
  const beat = 60 / tempo;
  if (!(beat > 0) || !Number.isFinite(beat) || beat * view.pxPerSec < minSpacingPx) return [];
  const times = [];
  const end = visibleEnd(view, width);
  for (let i = Math.ceil(view.start / beat - 1e-9) || 0; i * beat <= end + 1e-9; i++) times.push(i * beat);
  return times;
}

/** "1:05" style for whole seconds, "1:05.5" when the ruler step is finer. */
export function formatRulerTime(seconds, step) {
  const decimals = step >= 1 ? 0 : step >= 0.1 ? 1 : 2;
  const minutes = Math.floor(seconds / 60 + 1e-9);
  const rest = Math.max(0, seconds - minutes * 60);
  const text = rest.toFixed(decimals);
  return `${minutes}:${text.padStart(decimals ? 3 + decimals : 2, "0")}`;
}

const NAMES = ["C", "C♯", "D", "D♯", "E", "F", "F♯", "G", "G♯", "A", "A♯", "B"];
/** "C4" for MIDI 60 (middle C). */
export const pitchName = (pitch) => `${NAMES[pitch % 12]}${Math.floor(pitch / 12) - 1}`;
export const isBlackKey = (pitch) => [1, 3, 6, 8, 10].includes(pitch % 12);
