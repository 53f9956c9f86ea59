// How the note model sees audio: fixed windows of mono 22,050 Hz samples,
// one output frame every 256 samples, windows overlapping by 30 frames.
// Everything that cuts audio into windows or maps frames back to time
// reads these numbers from here.

export const MODEL_SAMPLE_RATE = 22050;
export const FFT_HOP = 256;
/** Samples in one model input window (2 s less one hop). */
export const WINDOW_SAMPLES = 43844;
/** Output frames the model gives for one window. */
export const WINDOW_FRAMES = 172;
export const OVERLAP_FRAMES = 30;
/** Frames dropped at each end of a window when windows are stitched. */
export const HALF_OVERLAP_FRAMES = OVERLAP_FRAMES / 2;
/** Audio advance from one window to the next. */
export const HOP_SAMPLES = WINDOW_SAMPLES - OVERLAP_FRAMES * FFT_HOP;
/** Frames each window contributes to the stitched output. */
export const FRAMES_PER_WINDOW = WINDOW_FRAMES - OVERLAP_FRAMES;
/** Zeros put before the audio so the first kept frame is the audio's start. */
export const LEAD_IN_SAMPLES = HALF_OVERLAP_FRAMES * FFT_HOP;

export const PITCH_COUNT = 88;          // A0 (MIDI 21) to C8 (MIDI 108)
export const LOWEST_MIDI_PITCH = 21;
export const CONTOUR_BINS = 264;        // three bins per semitone over the same range
export const CONTOUR_BINS_PER_SEMITONE = 3;

/**
 * Time in seconds of stitched frame `frame`. The kept frames of window w start
 * exactly w hops into the audio, and within a window frames are one FFT hop apart.
 */
export function frameTime(frame) {
  const window = Math.floor(frame / FRAMES_PER_WINDOW);
  const within = frame - window * FRAMES_PER_WINDOW;
  return (window * HOP_SAMPLES + within * FFT_HOP) / MODEL_SAMPLE_RATE;
}

/** Number of stitched frames that lie inside `sampleCount` samples of model-rate audio. */
export function framesForSamples(sampleCount) {
  if (sampleCount <= 0) return 0;
  const fullWindows = Math.floor(sampleCount / HOP_SAMPLES);
  const rest = sampleCount - fullWindows * HOP_SAMPLES;
  return fullWindows * FRAMES_PER_WINDOW + Math.min(FRAMES_PER_WINDOW, Math.ceil(rest / FFT_HOP));
}

/** Number of model windows needed to cover `sampleCount` samples. */
export function windowsForSamples(sampleCount) {
  return Math.max(1, Math.ceil(framesForSamples(sampleCount) / FRAMES_PER_WINDOW));
}
