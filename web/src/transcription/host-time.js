// Where a take's moments sit on the DAW's timeline. The plugin reports the
// host's transport for the take (getTakeTiming): at the take's first block and
// at every start, stop, jump, tempo or time-signature change, the position in
// quarter notes, the last bar line, the tempo and the time signature. A time
// map turns take seconds into quarter notes from that list; without a host (the
// standalone application), or when the user overrides the host, it counts
// quarter notes from the take's start at the user's tempo and time signature.
//
// While the transport stood still the host's position does not move, so notes
// played then are placed as if the transport had kept rolling: from the
// rolling stretch nearest to them, before or after.

/** At most this many timing events are kept; the plugin keeps as many. */
export const MAX_TIMING_EVENTS = 512;
/** Position jumps smaller than this (quarter notes) are rounding, not a locate. */
const CONTINUITY_QUARTERS = 0.01;
const MAX_TIMING_TEXT = 1 << 20;

const isNumber = (value) => typeof value === "number" && Number.isFinite(value);
const inRange = (value, low, high) => isNumber(value) && value >= low && value <= high;
const orNull = (value, check) => (check(value) ? value : null);
const isTempo = (value) => inRange(value, 1, 1000);
const isNumerator = (value) => Number.isInteger(value) && value >= 1 && value <= 64;
const isDenominator = (value) => [1, 2, 4, 8, 16, 32, 64].includes(value);

/**
 * The take's timing from getTakeTiming's text, or an object read from a saved
 * state: `{ host, sampleRate, length, events, dropped }` with every field checked
 * (anything from outside is untrusted), events sorted by sample. Null when it is
 * not a timing at all.
 */
export function parseTakeTiming(textOrObject) {
  let value = textOrObject;
  if (typeof value === "string") {
    if (value.length > MAX_TIMING_TEXT) return null;
    try { value = JSON.parse(value); } catch { return null; }
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
  if (typeof value.host !== "boolean" || !inRange(value.sampleRate, 1, 10_000_000)) return null;
  const events = Array.isArray(value.events) ? value.events.slice(0, MAX_TIMING_EVENTS) : [];
  return {
    host: value.host,
    sampleRate: value.sampleRate,
    length: inRange(value.length, 0, Number.MAX_SAFE_INTEGER) ? Math.floor(value.length) : 0,
    events: events.map(checkEvent).filter(Boolean).sort((a, b) => a.sample - b.sample),
    dropped: inRange(value.dropped, 0, Number.MAX_SAFE_INTEGER) ? Math.floor(value.dropped) : 0,
  };
}

function checkEvent(event) {
  if (event === null || typeof event !== "object" || !inRange(event.sample, 0, Number.MAX_SAFE_INTEGER)) return null;
  const quarters = (value) => inRange(value, -1e9, 1e9);
  return {
    sample: event.sample,
    playing: event.playing === true,
    ppq: orNull(event.ppq, quarters),
    barPpq: orNull(event.barPpq, quarters),
    bpm: orNull(event.bpm, isTempo),
    numerator: orNull(event.numerator, isNumerator),
    denominator: orNull(event.denominator, isDenominator),
  };
}

/**
 * The user's side of the timing, as the transcriber's options carry it:
 * `tempo` (bpm), `numerator`, `denominator`, and `useHostTime` (false: the
 * user's tempo and time signature override the host's). Values out of range
 * fall back to 120 bpm in 4/4, following the host.
 */
export function normaliseTimeOptions(options = {}) {
  const given = options !== null && typeof options === "object" ? options : {};
  const tempo = Number(given.tempo);
  const numerator = Number(given.numerator);
  const denominator = Number(given.denominator);
  return {
    tempo: Number.isFinite(tempo) && tempo > 0 ? Math.min(300, Math.max(20, tempo)) : 120,
    numerator: isNumerator(numerator) ? numerator : 4,
    denominator: isDenominator(denominator) ? denominator : 4,
    useHostTime: given.useHostTime !== false,
  };
}

/**
 * A map from take seconds to the DAW's quarter notes for `timing` (as
 * parseTakeTiming gives it, or null) and the user's time (normaliseTimeOptions).
 */
export function createTimeMap(timing, userTime = {}) {
  const user = normaliseTimeOptions(userTime);
  const hostSegments = user.useHostTime && timing?.host ? segmentsFromHost(timing, user) : null;
  const segments = hostSegments ?? [freeSegment(user.tempo, user.numerator, user.denominator)];
  return new TimeMap(segments, Boolean(hostSegments));
}

function freeSegment(bpm, numerator, denominator, origin = 0, quarter = 0, barPpq = 0) {
  return {
    from: -Infinity, to: Infinity, origin, quarter, bpm, numerator, denominator,
    barPpq, barLength: (numerator * 4) / denominator, run: 0,
  };
}

// One segment per rolling stretch, each a straight line from its event's
// position at its tempo; stopped stretches are split between their neighbours.
function segmentsFromHost({ sampleRate, events }, user) {
  const placed = events.filter((e) => e.ppq !== null && e.bpm !== null);
  if (placed.length === 0) return null;
  let numerator = user.numerator;
  let denominator = user.denominator;
  const segmentOf = (e, from, to) => {
    numerator = e.numerator ?? numerator;
    denominator = e.denominator ?? denominator;
    const segment = freeSegment(e.bpm, numerator, denominator, e.sample / sampleRate, e.ppq, 0);
    segment.barPpq = e.barPpq ?? Math.floor(e.ppq / segment.barLength) * segment.barLength;
    return { ...segment, from, to };
  };
  const rolling = [];
  placed.forEach((e, i) => {
    if (!e.playing) return;
    const next = placed[i + 1];
    rolling.push(segmentOf(e, e.sample / sampleRate, next ? next.sample / sampleRate : Infinity));
  });
  // A transport that never rolled: the take as if it rolled from where it stood.
  if (rolling.length === 0) return [segmentOf(placed[0], -Infinity, Infinity)];

  rolling[0].from = -Infinity;
  rolling[rolling.length - 1].to = Infinity;
  for (let i = 1; i < rolling.length; i++) {
    const before = rolling[i - 1];
    const after = rolling[i];
    if (before.to < after.from) before.to = after.from = (before.to + after.from) / 2;
    const expected = before.quarter + (after.from - before.origin) * before.bpm / 60;
    const quarterThere = after.quarter + (after.from - after.origin) * after.bpm / 60;
    after.run = Math.abs(expected - quarterThere) <= CONTINUITY_QUARTERS ? before.run : before.run + 1;
  }
  return rolling;
}

class TimeMap {
  constructor(segments, fromHost) {
    this.segments = segments;
    /** True when the quarter notes are the host's; false for the user's time from the take's start. */
    this.fromHost = fromHost;
  }

  /** The segment a take moment falls in. */
  segmentAt(seconds) {
    const list = this.segments;
    let low = 0;
    let high = list.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (list[middle].from <= seconds) low = middle; else high = middle - 1;
    }
    return list[low];
  }

  /** Quarter notes on the DAW's timeline of a take moment. */
  quarterAt(seconds) {
    return quarterOn(this.segmentAt(seconds), seconds);
  }

  /**
   * Quarter notes of `seconds`, which belongs to a note starting at
   * `startSeconds`: past a jump (a loop, a locate) the note goes on at its
   * start's tempo instead of following the transport away.
   */
  quarterFrom(seconds, startSeconds) {
    const home = this.segmentAt(startSeconds);
    const there = this.segmentAt(seconds);
    return quarterOn(there.run === home.run ? there : home, seconds);
  }

  /** The take moment of `quarter` on the line of the note starting at `startSeconds`. */
  secondsFrom(quarter, startSeconds) {
    const home = this.segmentAt(startSeconds);
    const seconds = secondsOn(home, quarter);
    const there = this.segmentAt(seconds);
    return there.run === home.run ? secondsOn(there, quarter) : seconds;
  }

  /**
   * `seconds`, kept on this side of any jump from `startSeconds`: a note's
   * start moved towards the grid stays in its pass through a loop.
   */
  withinPass(seconds, startSeconds) {
    const home = this.segmentAt(startSeconds);
    if (this.segmentAt(seconds).run === home.run) return seconds;
    return Math.min(home.to - 1e-6, Math.max(home.from, seconds));
  }

  /** The bar line at or before `quarter`, in the bars of the segment of `seconds`: { start, length, number }. */
  barAt(quarter, seconds) {
    const { barPpq, barLength } = this.segmentAt(seconds);
    const start = barPpq + Math.floor((quarter - barPpq) / barLength + 1e-9) * barLength;
    // Bars are counted from 1 at quarter 0, as DAWs count them in a steady time signature.
    return { start, length: barLength, number: Math.round(start / barLength) + 1 };
  }

  /**
   * The grid line nearest to `quarter` for grid lines `step` quarter notes apart,
   * counted from the bar lines (a bar whose length is no whole number of steps
   * ends on its bar line, not past it).
   */
  gridLineNear(quarter, seconds, step) {
    const bar = this.barAt(quarter, seconds);
    const within = quarter - bar.start;
    const below = Math.floor(within / step + 1e-9) * step;
    const candidates = [below, below + step, bar.length].filter((line) => line <= bar.length + 1e-9);
    let best = candidates[0];
    for (const line of candidates) if (Math.abs(line - within) < Math.abs(best - within)) best = line;
    return bar.start + best;
  }

  /** Tempo changes (quarter, bpm) and time-signature changes (quarter, numerator, denominator), by quarter. */
  changes() {
    const tempos = new Map();
    const signatures = new Map();
    for (const s of this.segments) {
      const at = Number.isFinite(s.from) ? quarterOn(s, s.from) : -Infinity;
      if (!tempos.has(at)) tempos.set(at, s.bpm);
      if (!signatures.has(s.barPpq)) signatures.set(s.barPpq, { numerator: s.numerator, denominator: s.denominator });
    }
    const byQuarter = (a, b) => a.quarter - b.quarter;
    return {
      tempos: [...tempos].map(([quarter, bpm]) => ({ quarter, bpm })).sort(byQuarter),
      signatures: [...signatures].map(([quarter, sig]) => ({ quarter, ...sig })).sort(byQuarter),
    };
  }
}

const quarterOn = (segment, seconds) => segment.quarter + (seconds - segment.origin) * segment.bpm / 60;
const secondsOn = (segment, quarter) => segment.origin + (quarter - segment.quarter) * 60 / segment.bpm;

/**
 * Where a MIDI file of `notes` (take seconds) starts on the DAW's timeline:
 * the bar line at or before the first note. `{ quarter, bar, bpm, numerator,
 * denominator }`: its quarter notes, its bar number (from 1) and the tempo and
 * time signature there. Bar 1 for no notes.
 */
export function fileStart(notes, timeMap) {
  let first = null;
  for (const note of notes) {
    if (!isNumber(note?.start)) continue;
    const quarter = timeMap.quarterAt(note.start);
    if (first === null || quarter < first.quarter) first = { quarter, seconds: note.start };
  }
  const seconds = first?.seconds ?? 0;
  const bar = first ? timeMap.barAt(first.quarter, seconds) : { start: 0, number: 1 };
  const segment = timeMap.segmentAt(seconds);
  return {
    quarter: bar.start, bar: bar.number, bpm: segment.bpm,
    numerator: segment.numerator, denominator: segment.denominator,
  };
}

/** "93 BPM, 4/4, from bar 12", as the page shows where the file goes. */
export function describeFileStart({ bpm, numerator, denominator, bar }) {
  const tempo = Math.abs(bpm - Math.round(bpm)) < 0.005 ? String(Math.round(bpm)) : bpm.toFixed(2);
  return `${tempo} BPM, ${numerator}/${denominator}, from bar ${bar}`;
}
