// Ghost notes: the model often hears a note's strong overtones (an octave, an
// octave and a fifth, two octaves up) as notes of their own. A note that lies
// within a louder note's span at one of those intervals above it, and is much
// weaker than it and weak in itself, is taken for that note's overtone and
// dropped. A note really played an octave above another is about as strong, and stays.
import { PITCH_COUNT } from "./model-geometry.js";

/** Semitones above a fundamental where its overtones show. */
const OVERTONES = [12, 19, 24];
/** Share of the ghost's frames that must lie within the fundamental's span. */
const INSIDE = 0.75;

/**
 * Removes from `found` ({ startFrames, endFrames, pitchIndices }) the notes whose mean
 * activation in `frames` is below `ceiling` and below `ratio` times that of a note an
 * overtone below them that covers them (`ceiling` in the units of `frames`).
 */
export function removeGhosts(found, frames, ratio, ceiling) {
  const { startFrames, endFrames, pitchIndices } = found;
  const count = startFrames.length;
  const strength = startFrames.map((start, i) => meanActivation(frames, start, endFrames[i], pitchIndices[i]));
  // Each pitch's notes by start; notes on one pitch never overlap, so the few that
  // overlap a given span sit just before the first that starts after it.
  const byPitch = new Map();
  for (let i = 0; i < count; i++) {
    if (!byPitch.has(pitchIndices[i])) byPitch.set(pitchIndices[i], []);
    byPitch.get(pitchIndices[i]).push(i);
  }
  for (const list of byPitch.values()) list.sort((a, b) => startFrames[a] - startFrames[b]);
  const coveredBy = (i, j) => {
    const overlap = Math.min(endFrames[i], endFrames[j]) - Math.max(startFrames[i], startFrames[j]);
    return overlap >= INSIDE * (endFrames[i] - startFrames[i]) && strength[i] < ratio * strength[j] && strength[i] < ceiling;
  };
  const ghost = (i) => OVERTONES.some((interval) => {
    const below = byPitch.get(pitchIndices[i] - interval);
    if (!below) return false;
    for (let k = firstStartingFrom(below, startFrames, endFrames[i]) - 1; k >= 0 && endFrames[below[k]] > startFrames[i]; k--) {
      if (coveredBy(i, below[k])) return true;
    }
    return false;
  });
  const keep = [];
  for (let i = 0; i < count; i++) if (!ghost(i)) keep.push(i);
  found.startFrames = keep.map((i) => startFrames[i]);
  found.endFrames = keep.map((i) => endFrames[i]);
  found.pitchIndices = keep.map((i) => pitchIndices[i]);
}

/** Index in `list` (notes sorted by start) of the first note starting at `frame` or later. */
function firstStartingFrom(list, startFrames, frame) {
  let low = 0;
  let high = list.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (startFrames[list[middle]] < frame) low = middle + 1;
    else high = middle;
  }
  return low;
}

function meanActivation(frames, start, end, pitchIndex) {
  let sum = 0;
  for (let f = start; f < end; f++) sum += frames[f * PITCH_COUNT + pitchIndex];
  return sum / Math.max(1, end - start);
}
