// What a take's own activations suggest for its note thresholds. How strongly
// the model marks real onsets depends on the instrument and the room: a piano
// or a plucked string gives onset peaks near 1, a voice, a wind or a bowed
// string in a reverberant room far less, and a fixed onset threshold tuned on
// the first loses the notes of the second. The onset threshold follows the
// strength of the take's strongest onset peaks instead, and the controls move
// the thresholds from there.
import { PITCH_COUNT } from "./model-geometry.js";
import { DEFAULT_OPTIONS } from "./default-options.js";

/** Onset peaks weaker than this are noise, not counted. */
const PEAK_FLOOR = 0.3;
/** Which of the take's onset peaks stands for a real note's onset: the 90th percentile. */
const STRONG_PEAKS = 0.9;
/** The onset threshold as a share of that peak, and the range it is kept in. */
const ONSET_SHARE = 0.9;
const ONSET_RANGE = [0.6, 0.8];
/** The frame threshold: the model's activations sit on the same scale whatever the take. */
const FRAME_THRESHOLD = 0.5;
const BINS = 1000;

const remembered = new WeakMap();

/**
 * { onsetThreshold, frameThreshold } for the take's posteriors ({ frameCount, onsets,
 * activationSteps }), worked out once per take.
 */
export function suggestedLevels(posteriors) {
  if (!remembered.has(posteriors)) {
    remembered.set(posteriors, Object.freeze({
      onsetThreshold: clamp(ONSET_SHARE * strongOnsetPeak(posteriors), ...ONSET_RANGE),
      frameThreshold: FRAME_THRESHOLD,
    }));
  }
  return remembered.get(posteriors);
}

/** The STRONG_PEAKS percentile of the onset output's peaks in time above PEAK_FLOOR (1 when there are none). */
function strongOnsetPeak({ frameCount, onsets, activationSteps = 1 }) {
  const counts = new Uint32Array(BINS + 1);
  const floor = PEAK_FLOOR * activationSteps;
  let total = 0;
  for (let f = 1; f < frameCount - 1; f++) {
    for (let p = 0; p < PITCH_COUNT; p++) {
      const cell = f * PITCH_COUNT + p;
      const value = onsets[cell];
      if (value > floor && value > onsets[cell - PITCH_COUNT] && value >= onsets[cell + PITCH_COUNT]) {
        counts[Math.min(BINS, Math.floor((value / activationSteps) * BINS))]++;
        total++;
      }
    }
  }
  if (total === 0) return 1;
  const wanted = Math.ceil(STRONG_PEAKS * total);
  let seen = 0;
  for (let bin = 0; bin <= BINS; bin++) {
    seen += counts[bin];
    if (seen >= wanted) return bin / BINS;
  }
  return 1;
}

const clamp = (value, low, high) => Math.min(high, Math.max(low, value));

/** A note started by an onset keeps sounding down to this share of the frame threshold (a piano note fading);
 *  a share, so that at a high sensitivity it is not held down into the take's noise. */
const SUSTAIN_SHARE = 0.7;
/** A note ends where its activation falls below this share of the level it held just before (it was let go). */
const RELEASE_SHARE = 0.6;
/** A note an overtone above a stronger one, and weaker than this share of it, is its ghost. */
const GHOST_RATIO = 0.65;
/** A note starts where its onset strength first came within this share of its peak. */
const START_SHARE = 0.9;

/**
 * The note-creation settings (note-creation.js) for a take and the normalised controls
 * `o`: each sensitivity moves its threshold away from what the take suggests by as much
 * as the control is moved from its default.
 */
export function noteSettingsFor(posteriors, o) {
  const levels = suggestedLevels(posteriors);
  const frameThreshold = clamp(levels.frameThreshold + DEFAULT_OPTIONS.noteSensitivity - o.noteSensitivity, 0.01, 0.99);
  return {
    frameThreshold,
    sustainThreshold: SUSTAIN_SHARE * frameThreshold,
    onsetThreshold: clamp(levels.onsetThreshold + DEFAULT_OPTIONS.splitSensitivity - o.splitSensitivity, 0.01, 0.99),
    minNoteLength: o.minNoteLength,
    releaseShare: RELEASE_SHARE,
    ghostRatio: GHOST_RATIO,
    startShare: START_SHARE,
    pitchBends: o.pitchBends,
    bendRange: o.bendRange,
  };
}
