// Edits on finished notes ({ pitch, start, end, velocity, amplitude, bends }):
// moving pitches into a scale (times onto the bars' grid: quantize.js). Both
// return new notes and leave their input as it was.

export const KEY_NAMES = Object.freeze(['C', 'C#', 'D', 'Eb', 'E', 'F', 'F#', 'G', 'Ab', 'A', 'Bb', 'B']);

/** Scales by id: their name for people and the semitones above the key they hold. */
export const SCALES = Object.freeze([
  { id: 'chromatic', name: 'Chromatic', steps: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11] },
  { id: 'major', name: 'Major', steps: [0, 2, 4, 5, 7, 9, 11] },
  { id: 'minor', name: 'Minor', steps: [0, 2, 3, 5, 7, 8, 10] },
  { id: 'harmonic-minor', name: 'Harmonic minor', steps: [0, 2, 3, 5, 7, 8, 11] },
  { id: 'pentatonic-major', name: 'Major pentatonic', steps: [0, 2, 4, 7, 9] },
  { id: 'pentatonic-minor', name: 'Minor pentatonic', steps: [0, 3, 5, 7, 10] },
  { id: 'blues', name: 'Blues', steps: [0, 3, 5, 6, 7, 10] },
  { id: 'dorian', name: 'Dorian', steps: [0, 2, 3, 5, 7, 9, 10] },
  { id: 'mixolydian', name: 'Mixolydian', steps: [0, 2, 4, 5, 7, 9, 10] },
].map((scale) => Object.freeze({ ...scale, steps: Object.freeze(scale.steps) })));

const MIDI_PITCH_MAX = 127;

/**
 * Moves each note to the nearest pitch of `scale` in `key` (0 = C); a note
 * halfway between two goes down. Notes that end up overlapping on one pitch
 * become one.
 */
export function snapToScale(notes, { key = 0, scale = 'chromatic' } = {}) {
  const inScale = pitchClassesOf(key, scale);
  const snapped = notes.map((note) => ({ ...note, pitch: nearestPitchIn(inScale, note.pitch) }));
  return mergeOverlapsOnSamePitch(snapped);
}

function pitchClassesOf(key, scaleId) {
  const scale = SCALES.find((candidate) => candidate.id === scaleId);
  if (!scale) throw new Error(`Unknown scale: ${scaleId}`);
  if (!Number.isInteger(key) || key < 0 || key > 11) throw new Error(`Key must be 0..11, not ${key}`);
  const classes = new Array(12).fill(false);
  for (const step of scale.steps) classes[(key + step) % 12] = true;
  return classes;
}

function nearestPitchIn(inScale, pitch) {
  for (let distance = 0; distance < 12; distance++) {
    const below = pitch - distance;
    if (below >= 0 && inScale[below % 12]) return below;
    const above = pitch + distance;
    if (above <= MIDI_PITCH_MAX && inScale[above % 12]) return above;
  }
  return pitch;
}

/**
 * One note for each run of notes on a pitch that overlap in time (touching ends
 * do not count), loudest velocity kept; a merged note has no bends, as the parts'
 * bends cannot both hold. Result sorted by start then pitch.
 */
export function mergeOverlapsOnSamePitch(notes) {
  const sorted = [...notes].sort((a, b) => a.pitch - b.pitch || a.start - b.start);
  const merged = [];
  for (const note of sorted) {
    const last = merged[merged.length - 1];
    if (last && last.pitch === note.pitch && note.start < last.end) {
      merged[merged.length - 1] = {
        ...last,
        end: Math.max(last.end, note.end),
        velocity: Math.max(last.velocity, note.velocity),
        amplitude: Math.max(last.amplitude, note.amplitude),
        bends: null,
      };
    } else {
      merged.push(note);
    }
  }
  return merged.sort((a, b) => a.start - b.start || a.pitch - b.pitch);
}
