// How well takes are transcribed: each of our test tunes (tests/e2e/tunes)
// rendered at 48 kHz, then transcribed two ways and scored by note F1
// (tests/e2e/note_f1.py: same pitch, onset within 50 ms, one to one):
//  - ours: the page's own pipeline, from the take's 16-bit mono FLAC (as the
//    app exports it) through analyseTake and notesForOptions at the defaults;
//  - the anchor: the @spotify/basic-pitch package at its reference settings
//    on the same audio resampled to 22,050 Hz by sox (basic_pitch_reference.mjs).
// Run by hand: node benchmarks/transcription_accuracy.mjs [TUNE...]
// Prints a table and then one JSON line. Needs fluidsynth, fluid-soundfont-gm,
// python3-mido, sox and flac.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");
const WEB = join(ROOT, "web");
const MODULES = join(WEB, "node_modules");
const TRANSCRIPTION = join(WEB, "src", "transcription");

function run(program, args, options = {}) {
  return execFileSync(program, args, { encoding: "utf8", maxBuffer: 1 << 28, ...options });
}

/** Renders the tunes into folder: [{ name, wav, notes (file), seconds }]. */
function renderTunes(folder, names) {
  const out = run("python3", [join(ROOT, "tests", "e2e", "tunes", "render.py"), folder, ...names]);
  return out.trim().split("\n").map((line) => JSON.parse(line));
}

/** { precision, recall, f1 } of transcribed [[pitch, onset, offset]] against the tune's notes file. */
function score(referenceFile, notes, folder) {
  const transcribed = join(folder, "transcribed.json");
  writeFileSync(transcribed, JSON.stringify(notes));
  return JSON.parse(run("python3", [join(ROOT, "tests", "e2e", "note_f1.py"), referenceFile, transcribed]));
}

/** The anchor, in a process of its own (TensorFlow.js keeps one engine per process). */
function anchorNotes(tunes, folder) {
  const files = tunes.map((tune) => {
    const file = join(folder, `${tune.name}.22050.f32`);
    run("sox", [tune.wav, "-e", "floating-point", "-b", "32", "-t", "raw", "-c", "1", file, "rate", "-v", "22050"]);
    return file;
  });
  const out = run("node", [join(ROOT, "benchmarks", "basic_pitch_reference.mjs"), ...files]);
  return out.trim().split("\n").map((line) => JSON.parse(line));
}

/** Our pipeline, loaded from the page's sources; throws while they are incomplete. */
async function loadOurPipeline() {
  const load = (file) => import(pathToFileURL(join(TRANSCRIPTION, file)).href);
  const [{ createModelRunner }, { analyseTake }, { notesForOptions }] =
    await Promise.all([load("model-runner.js"), load("take-analysis.js"), load("take-notes.js")]);
  const tf = await import(pathToFileURL(join(MODULES, "@tensorflow", "tfjs-core", "dist", "tf-core.node.js")).href);
  tf.env().set("WASM_HAS_MULTITHREAD_SUPPORT", false); // as in a page without cross-origin isolation
  const modelFolder = join(MODULES, "@spotify", "basic-pitch", "model");
  const model = {
    json: JSON.parse(readFileSync(join(modelFolder, "model.json"), "utf8")),
    weights: new Uint8Array(readFileSync(join(modelFolder, "group1-shard1of1.bin"))),
  };
  const runner = await createModelRunner({ model, wasmPaths: join(MODULES, "@tensorflow", "tfjs-backend-wasm", "dist") + "/" });
  return async (flacBytes) => {
    const { posteriors } = await analyseTake(flacBytes, runner, { onProgress: () => {} });
    return notesForOptions(posteriors).notes.map((n) => [n.pitch, n.start, n.end]);
  };
}

function flacOf(tune, folder) {
  const file = join(folder, `${tune.name}.flac`);
  run("flac", ["-s", "-f", "-o", file, tune.wav]);
  return new Uint8Array(readFileSync(file));
}

const zip = (a, b) => a.map((x, i) => [x, b[i]]);
const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length;
const cell = (s) => (s ? `${s.precision.toFixed(3)} ${s.recall.toFixed(3)} ${s.f1.toFixed(3)}` : "      –      ").padEnd(19);

async function main() {
  const folder = mkdtempSync(join(tmpdir(), "transcription-accuracy-"));
  try {
    const tunes = renderTunes(folder, process.argv.slice(2));
    const results = Object.fromEntries(tunes.map((tune) => [tune.name, {
      seconds: tune.seconds, notes: JSON.parse(readFileSync(tune.notes, "utf8")).length }]));

    for (const [tune, anchor] of zip(tunes, anchorNotes(tunes, folder))) {
      results[tune.name].anchor = { ...score(tune.notes, anchor.notes, folder), ms: anchor.ms };
    }

    let ours = null;
    try {
      ours = await loadOurPipeline();
    } catch (error) {
      console.log(`our pipeline is not ready: ${error.message}`);
    }
    if (ours) {
      for (const tune of tunes) {
        const flac = flacOf(tune, folder);
        const started = performance.now();
        const notes = await ours(flac);
        results[tune.name].ours = { ...score(tune.notes, notes, folder), ms: Math.round(performance.now() - started) };
      }
    }

    console.log(`${"tune".padEnd(16)} ${"s".padStart(5)} ${"notes".padStart(5)}  ${"anchor P R F1".padEnd(19)} ours P R F1`);
    for (const [name, r] of Object.entries(results)) {
      console.log(`${name.padEnd(16)} ${r.seconds.toFixed(1).padStart(5)} ${String(r.notes).padStart(5)}  ${cell(r.anchor)} ${cell(r.ours)}`);
    }
    const meanF1 = {
      anchor: mean(Object.values(results).map((r) => r.anchor.f1)),
      ours: ours ? mean(Object.values(results).map((r) => r.ours.f1)) : null,
    };
    const meanCell = (f1) => (f1 === null ? "–" : f1.toFixed(3)).padStart(17).padEnd(19);
    console.log(`${"mean F1".padEnd(28)}  ${meanCell(meanF1.anchor)} ${meanCell(meanF1.ours)}`);
    console.log(JSON.stringify({ benchmark: "transcription_accuracy", meanF1, tunes: results }));
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

await main();
