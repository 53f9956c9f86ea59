// What the preview synthesizer plays and when: notes are handed out in
// small batches as playback moves on, and each note's loudness follows an
// ADSR envelope. Pure functions; preview-player.js turns them into nodes.
import { lowerBound } from "./note-table.js";

export const midiToFrequency = (pitch) => 440 * 2 ** ((pitch - 69) / 12);

const BEND_FULL_SCALE = 8192;
const FLOAT_TIME_SLACK = 1e-6;

/**
 * The frequencies a note plays over time with its pitch bends, as a MIDI
 * synthesizer plays the file we write: [{ time, frequency }] steps, each held
 * until the next. `bends` is { times, values } (take seconds, -8192..8191) or
 * null, full bend is `bendRange` semitones. As in the file, only changes of
 * value are steps, each within the note (one before its start at the start,
 * one after its end just before it), and the channel is back at the note's own
 * pitch when it ends, for its release.
 */
export function bendSteps(pitch, bends, bendRange, start, end) {
  const own = midiToFrequency(pitch);
  const steps = [{ time: start, frequency: own }];
  const count = Math.min(bends?.times?.length ?? 0, bends?.values?.length ?? 0);
  let previous = 0;
  for (let i = 0; i < count; i++) {
    const value = Math.min(BEND_FULL_SCALE - 1, Math.max(-BEND_FULL_SCALE, Math.round(bends.values[i])));
    if (value === previous) continue;
    previous = value;
    // Bend times are 32-bit floats: one a rounding away from the start is at the start.
    const time = bends.times[i] <= start + FLOAT_TIME_SLACK ? start : Math.min(end, bends.times[i]);
    const step = { time, frequency: midiToFrequency(pitch + (value * bendRange) / BEND_FULL_SCALE) };
    if (steps[steps.length - 1].time === time) steps[steps.length - 1] = step;
    else steps.push(step);
  }
  if (previous !== 0 || steps.length > 1) steps.push({ time: end, frequency: own });
  return steps;
}

export const DEFAULT_ADSR = { attack: 0.008, decay: 0.12, sustain: 0.55, release: 0.15 };

/**
 * Gain points [{ time, value }] for a note from `start` to `end` (seconds, any
 * clock) at `peak`: linear ramps between consecutive points. A note shorter
 * than attack + decay is released from wherever its envelope got to.
 */
export function envelopePoints(start, end, peak, adsr = DEFAULT_ADSR) {
  const length = Math.max(0, end - start);
  const points = [{ time: start, value: 0 }];
  let level;
  if (length <= adsr.attack) {
    level = peak * (adsr.attack > 0 ? length / adsr.attack : 1);
    points.push({ time: end, value: level });
  } else {
    points.push({ time: start + adsr.attack, value: peak });
    const decayed = Math.min(1, (length - adsr.attack) / adsr.decay);
    level = peak - (peak - peak * adsr.sustain) * decayed;
    points.push({ time: start + adsr.attack + Math.min(adsr.decay, length - adsr.attack), value: level });
    if (length > adsr.attack + adsr.decay) points.push({ time: end, value: level });
  }
  points.push({ time: end + adsr.release, value: 0 });
  return points;
}

/**
 * Hands out note indexes in start order. After seek(offset) it first gives
 * the notes still sounding at `offset`, then every later one, each once.
 */
export class NoteCursor {
  constructor(table) {
    this.table = table;
    this.next = 0;
    this.offset = 0;
  }

  seek(offset) {
    this.offset = offset;
    this.next = lowerBound(this.table.start, offset - this.table.maxLength, 0, this.table.count);
  }

  /** Indexes of notes starting before `untilTime` (take time) not handed out yet. */
  takeUntil(untilTime) {
    const { start, end, count } = this.table;
    const batch = [];
    while (this.next < count && start[this.next] < untilTime) {
      if (end[this.next] > this.offset) batch.push(this.next);
      this.next++;
    }
    return batch;
  }

  get done() { return this.next >= this.table.count; }
}
