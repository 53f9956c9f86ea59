// Where a note ends. While a note is held its activation stays near the level
// it has reached (a wind, a voice, a bowed string) or sinks slowly (a piano or
// a plucked string dying away); when it is let go the activation falls fast, to
// the room's reverb or, under a piano's damper, to nothing. A fixed share of the
// note's peak would cut a fading note while it still sounds, and a fixed
// threshold lets a room's tail run on: the note ends instead where its
// activation falls well below the level it held just before and stays there,
// at the frame where that fall began.
import { FFT_HOP, MODEL_SAMPLE_RATE, PITCH_COUNT } from "./model-geometry.js";

/** How far back the level a note holds is read: the highest activation over the last 0.23 s. */
const LEVEL_FRAMES = Math.round(0.23 / (FFT_HOP / MODEL_SAMPLE_RATE));
/** The fall begins after the last frame still at this share of that level. */
const FALL_START = 0.8;

/**
 * The end (exclusive frame) of a note of pitch index `p` over frames [start, end) of
 * `frames` (any units: only shares of it are compared): the first frame where the activation falls below `share`
 * of the highest activation over the frames just before and then stays below that for
 * `tolerance` frames or to `end`, moved back to where the fall began. `end` when no
 * such fall comes.
 */
export function releaseEnd(frames, start, end, p, share, tolerance) {
  let quiet = 0;
  let bar = 0;
  let level = 0;
  let firstQuiet = end;
  for (let f = start + 1; f < end && quiet < tolerance; f++) {
    const value = frames[f * PITCH_COUNT + p];
    if (quiet === 0) {
      level = highest(frames, Math.max(start, f - LEVEL_FRAMES), f, p);
      bar = share * level;
      if (value < bar) {
        quiet = 1;
        firstQuiet = f;
      }
    } else {
      quiet = value < bar ? quiet + 1 : 0;
    }
  }
  if (quiet === 0) return end;
  let fallStart = firstQuiet;
  while (fallStart > start + 1 && frames[(fallStart - 1) * PITCH_COUNT + p] < FALL_START * level) fallStart--;
  return fallStart;
}

function highest(frames, from, to, p) {
  let peak = 0;
  for (let f = from; f < to; f++) peak = Math.max(peak, frames[f * PITCH_COUNT + p]);
  return peak;
}
