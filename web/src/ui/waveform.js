// The take's loudness over time for the strip above the notes: a peak per
// short bin, made once per take, then read per pixel column at any zoom.

/**
 * Peak absolute sample value per bin of 1/binsPerSecond seconds, full scale 1;
 * 16-bit samples (an Int16Array) have full scale at 32767.
 */
export function peakEnvelope(samples, sampleRate, binsPerSecond = 200) {
  const fullScale = samples instanceof Int16Array ? 32767 : 1;
  const binSamples = Math.max(1, Math.round(sampleRate / binsPerSecond));
  const peaks = new Float32Array(Math.ceil(samples.length / binSamples));
  for (let bin = 0, i = 0; bin < peaks.length; bin++) {
    let peak = 0;
    for (const end = Math.min(samples.length, i + binSamples); i < end; i++) {
      const v = samples[i] < 0 ? -samples[i] : samples[i];
      if (v > peak) peak = v;
    }
    peaks[bin] = peak / fullScale;
  }
  return { binSeconds: binSamples / sampleRate, peaks };
}

/**
 * The loudest peak under each of `columns` pixel columns of a view that starts
 * at `start` seconds with `pxPerSec`; 0 beyond the take.
 */
export function columnPeaks(envelope, start, pxPerSec, columns) {
  const out = new Float32Array(columns);
  const { binSeconds, peaks } = envelope;
  for (let x = 0; x < columns; x++) {
    // Bins overlapping the column; the tolerance keeps 0.6 / 0.1 from landing in bin 5.
    const from = Math.max(0, Math.floor((start + x / pxPerSec) / binSeconds + 1e-6));
    const to = Math.min(peaks.length, Math.max(from + 1, Math.ceil((start + (x + 1) / pxPerSec) / binSeconds - 1e-6)));
    let peak = 0;
    for (let b = from; b < to; b++) if (peaks[b] > peak) peak = peaks[b];
    out[x] = peak;
  }
  return out;
}
