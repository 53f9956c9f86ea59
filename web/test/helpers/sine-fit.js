// Least-squares fit of A·sin(2π·f·t + φ) to a stretch of samples, for tests
// that check a tone came through with its frequency, level and timing.

/**
 * Fits a sine of `frequency` Hz to samples[from, to), with t = index / sampleRate.
 * Returns { amplitude, phase, residualRms }; a wrong frequency or added
 * distortion shows as a large residual.
 */
export function fitSine(samples, frequency, sampleRate, from = 0, to = samples.length) {
  const w = (2 * Math.PI * frequency) / sampleRate;
  let ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  for (let n = from; n < to; n++) {
    const s = Math.sin(w * n), c = Math.cos(w * n), y = samples[n];
    ss += s * s; cc += c * c; sc += s * c; ys += y * s; yc += y * c;
  }
  const det = ss * cc - sc * sc;
  const a = (ys * cc - yc * sc) / det;
  const b = (yc * ss - ys * sc) / det;
  let residual = 0;
  for (let n = from; n < to; n++) {
    const e = samples[n] - a * Math.sin(w * n) - b * Math.cos(w * n);
    residual += e * e;
  }
  return { amplitude: Math.hypot(a, b), phase: Math.atan2(b, a), residualRms: Math.sqrt(residual / (to - from)) };
}

/** Root mean square of samples[from, to). */
export function rms(samples, from = 0, to = samples.length) {
  let sum = 0;
  for (let n = from; n < to; n++) sum += samples[n] * samples[n];
  return Math.sqrt(sum / (to - from));
}

/** Samples of amplitude·sin(2π·f·n/rate + phase), as Float32Array. */
export function sine(frequency, sampleRate, length, amplitude = 1, phase = 0) {
  const out = new Float32Array(length);
  const w = (2 * Math.PI * frequency) / sampleRate;
  for (let n = 0; n < length; n++) out[n] = amplitude * Math.sin(w * n + phase);
  return out;
}

export const decibels = (ratio) => 20 * Math.log10(ratio);
