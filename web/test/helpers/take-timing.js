// Take timings as the plugin reports them (getTakeTiming), built from a few
// readable facts: each event at a take second with the host's position.

export const SAMPLE_RATE = 48000;

/**
 * A timing object; `events` are { at: take seconds, playing, ppq, barPpq,
 * bpm, numerator = 4, denominator = 4 }.
 */
export function hostTiming(events, { host = true, seconds = 60 } = {}) {
  return {
    host,
    sampleRate: SAMPLE_RATE,
    length: seconds * SAMPLE_RATE,
    events: events.map(({ at, playing = true, ppq, barPpq = null, bpm, numerator = 4, denominator = 4 }) => ({
      sample: Math.round(at * SAMPLE_RATE), playing, ppq, barPpq, bpm, numerator, denominator,
    })),
    dropped: 0,
  };
}

/** Record pressed a second before the transport rolls from bar 3, beat 2 at 93 BPM in 4/4. */
export const LATE_START_AT_93 = hostTiming([
  { at: 0, playing: false, ppq: 9, barPpq: 8, bpm: 93 },
  { at: 1, playing: true, ppq: 9, barPpq: 8, bpm: 93 },
]);
