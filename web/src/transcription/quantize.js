// Quantize: note starts and ends pulled towards the grid of the DAW's bars and
// beats (the time map's bar lines, not the take's start), by a strength from 0
// (unchanged) to 1 (on the grid). Notes stay in take seconds: each is moved in
// quarter notes on the stretch of the timeline where it started and mapped back.
import { createTimeMap } from './host-time.js';
import { mergeOverlapsOnSamePitch } from './note-edits.js';

/**
 * Notes moved towards a grid `grid` of a whole note apart (1/16; 1/12 for eighth
 * triplets, 1/24 for sixteenth triplets) on `timeMap`'s bars, or on bars from the
 * take's start at `tempo` quarter notes a minute. A note on the grid keeps at
 * least one grid step; bends move with its start and those past its new end
 * are dropped. Notes that end up overlapping on one pitch become one.
 */
export function quantize(notes, { grid, strength = 1, timeMap = null, tempo } = {}) {
  if (!(grid > 0) || (!timeMap && !(tempo > 0))) throw new Error('quantize needs a positive grid and a tempo or time map');
  const map = timeMap ?? createTimeMap(null, { tempo });
  const pull = Math.min(1, Math.max(0, Number.isFinite(strength) ? strength : 1));
  const step = grid * 4;
  const moved = notes.map((note) => {
    const startQuarter = map.quarterAt(note.start);
    const endQuarter = map.quarterFrom(note.end, note.start);
    const startLine = map.gridLineNear(startQuarter, note.start, step);
    const endLine = Math.max(map.gridLineNear(endQuarter, note.start, step), startLine + step);
    // Between two notes of positive length, so never shorter than nothing.
    const start = map.withinPass(map.secondsFrom(startQuarter + pull * (startLine - startQuarter), note.start), note.start);
    const end = map.secondsFrom(endQuarter + pull * (endLine - endQuarter), note.start);
    return { ...note, start, end, bends: shiftBends(note.bends, start - note.start, end) };
  });
  return mergeOverlapsOnSamePitch(moved);
}

// Bend times are 32-bit floats; a bend at the note's very end must not fall off by rounding.
const BEND_TIME_SLACK = 1e-6;

function shiftBends(bends, shift, end) {
  if (!bends) return null;
  let kept = 0;
  while (kept < bends.times.length && bends.times[kept] + shift <= end + BEND_TIME_SLACK) kept++;
  if (kept === 0) return null;
  const times = new Float32Array(kept);
  for (let i = 0; i < kept; i++) times[i] = bends.times[i] + shift;
  return { times, values: bends.values.slice(0, kept) };
}
