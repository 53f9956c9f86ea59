// Where a note starts. The model's onset output peaks partway up a note's
// attack, and on a slow attack (a voice, a wind, a bowed string, a note slid
// into) that peak comes 30 to 80 ms after the note began: each note's start is
// moved back to where its onset strength first rose to near its peak.
import { PITCH_COUNT } from "./model-geometry.js";

/** Frames a start may move back at most (about 93 ms). */
const MOST_FRAMES_BACK = 8;

/**
 * Moves each found note's start (`found.startFrames`) back over the frames just
 * before it whose onset strength at its pitch is at least `share` of the strength
 * at its start, never into the note before it on the same pitch.
 */
export function placeStarts(found, onsets, share) {
  const { startFrames, endFrames, pitchIndices } = found;
  const previousEnd = latestEndBefore(found);
  for (let i = 0; i < startFrames.length; i++) {
    const p = pitchIndices[i];
    const start = startFrames[i];
    const bar = share * onsets[start * PITCH_COUNT + p];
    const limit = Math.max(0, start - MOST_FRAMES_BACK, previousEnd[i]);
    let f = start;
    while (f > limit && onsets[(f - 1) * PITCH_COUNT + p] >= bar && onsets[(f - 1) * PITCH_COUNT + p] > 0) f--;
    startFrames[i] = f;
    if (endFrames[i] <= f) endFrames[i] = f + 1;
  }
}

/** For each note, the end of the latest note before it on the same pitch (0 if none). */
function latestEndBefore({ startFrames, endFrames, pitchIndices }) {
  const order = startFrames.map((_, i) => i).sort((a, b) => startFrames[a] - startFrames[b]);
  const lastEnd = new Map();
  const result = new Array(startFrames.length).fill(0);
  for (const i of order) {
    result[i] = lastEnd.get(pitchIndices[i]) ?? 0;
    lastEnd.set(pitchIndices[i], Math.max(result[i], endFrames[i]));
  }
  return result;
}
