// What turning the model's outputs for a long take into notes costs the page:
// made-up outputs the size of a 930 s take, in three shapes: six voices of held
// notes over faint noise (and one voice, whose notes all get bends), dense noise with onsets everywhere, and dense noise with
// no onsets at all (every note then comes from the leftover-activation pass, its
// hardest case). Each is timed with and without pitch bends, and with the page's
// own settings for the take (its levels worked out and its room rules on).
// Run by hand: node benchmarks/note_creation.mjs [SECONDS]
// Prints one line per case and then one JSON line.
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const TRANSCRIPTION = join(dirname(fileURLToPath(import.meta.url)), "..", "web", "src", "transcription");
const load = (name) => import(pathToFileURL(join(TRANSCRIPTION, name)).href);
const { createNotes } = await load("note-creation.js");
const { noteSettingsFor } = await load("take-levels.js");
const { normaliseOptions } = await load("default-options.js");
const { framesForSamples, MODEL_SAMPLE_RATE, PITCH_COUNT, CONTOUR_BINS } = await load("model-geometry.js");

const seconds = Number(process.argv[2] ?? 930);
const frameCount = framesForSamples(seconds * MODEL_SAMPLE_RATE);

let state = 12345;
const random = () => (state = (state * 1664525 + 1013904223) >>> 0) / 2 ** 32;

function outputs(fill) {
  const posteriors = {
    frameCount,
    frames: new Float32Array(frameCount * PITCH_COUNT),
    onsets: new Float32Array(frameCount * PITCH_COUNT),
    contours: new Float32Array(frameCount * CONTOUR_BINS),
  };
  for (let i = 0; i < posteriors.contours.length; i++) posteriors.contours[i] = random() * 0.3;
  fill(posteriors);
  return posteriors;
}

const heldVoices = (voices) => ({ frames, onsets }) => {
  for (let i = 0; i < frames.length; i++) {
    frames[i] = random() * 0.2;
    onsets[i] = random() * 0.1;
  }
  for (let voice = 0; voice < voices; voice++) {
    for (let f = 0; f < frameCount;) {
      const length = 10 + Math.floor(random() * 80);
      const pitch = 20 + Math.floor(random() * 50);
      if (random() < 0.7) onsets[f * PITCH_COUNT + pitch] = 0.8;
      for (let t = f; t < Math.min(frameCount, f + length); t++) frames[t * PITCH_COUNT + pitch] = 0.4 + random() * 0.5;
      f += length + Math.floor(random() * 20);
    }
  }
};

const denseNoise = (onsetLevel) => ({ frames, onsets }) => {
  for (let i = 0; i < frames.length; i++) {
    frames[i] = 0.2 + random() * 0.3;
    onsets[i] = random() * onsetLevel;
  }
};

const shapes = [
  ["one held voice", heldVoices(1)],
  ["six held voices", heldVoices(6)],
  ["dense noise, onsets", denseNoise(0.6)],
  ["dense noise, no onsets", denseNoise(0)],
];
const results = [];
for (const [shape, fill] of shapes) {
  const posteriors = outputs(fill);
  // The reference's rules, with and without bends, then the page's own settings for the take (its room rules).
  for (const [pitchBends, settings] of [["none", { pitchBends: "none" }], ["non-overlapping", { pitchBends: "non-overlapping" }],
    ["none, page settings", null]]) {
    const started = performance.now();
    const notes = createNotes(posteriors, settings ?? noteSettingsFor(posteriors, normaliseOptions({})));
    const milliseconds = Math.round(performance.now() - started);
    const bent = notes.filter((note) => note.bends).length;
    results.push({ shape, pitchBends, frameCount, notes: notes.length, bent, milliseconds });
    console.log(`${shape}, bends ${pitchBends}: ${notes.length} notes (${bent} with bends) from ${frameCount} frames in ${milliseconds} ms`);
  }
}
console.log(JSON.stringify({ seconds, results }));
