// What it costs the page to get a long take to the model's rate: the export
// text parsed, the FLAC decoded a frame at a time and resampled to 22,050 Hz into
// arrays that are reused, as the take's analysis does, each step timed, with the
// peak of memory held beyond the text (JavaScript heap and typed arrays) beside the sizes of the text,
// the FLAC bytes and the take at the model's rate (which this run does not keep). The take is pink noise (the worst case for
// FLAC's compression) made by sox as 16-bit mono FLAC, as the app exports it.
// Run by hand: node --expose-gc benchmarks/take_decoding.mjs [SECONDS] [RATE...]
// Prints one line per rate and then one JSON line. Needs sox.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const TRANSCRIPTION = join(dirname(fileURLToPath(import.meta.url)), "..", "web", "src", "transcription");
const load = (name) => import(pathToFileURL(join(TRANSCRIPTION, name)).href);
const { parseExportText } = await load("export-text.js");
const { FlacDecoder } = await load("flac-decoder.js");
const { Resampler } = await load("resampler.js");

const [secondsArgument, ...rateArguments] = process.argv.slice(2);
const seconds = Number(secondsArgument ?? 900);
const rates = rateArguments.length ? rateArguments.map(Number) : [48000, 44100, 96000];
const megabytes = (bytes) => +(bytes / 1e6).toFixed(1);

function makeExportText(folder, rate) {
  const file = join(folder, `take-${rate}.flac`);
  execFileSync("sox", ["-n", "-r", String(rate), "-b", "16", "-c", "1", file, "synth", String(seconds), "pinknoise", "vol", "0.3"]);
  const text = `{"data":"${readFileSync(file).toString("base64")}","mimeType":"audio/flac"}`;
  text.indexOf("~"); // flattens the joined text, as a text that came from the app already is
  return text;
}

// One process per rate, so that what one run leaves behind does not count in the next.
if (rates.length > 1) {
  const results = rates.map((rate) => {
    const out = execFileSync(process.execPath, ["--expose-gc", fileURLToPath(import.meta.url), String(seconds), String(rate)], { encoding: "utf8" });
    const lines = out.trim().split("\n");
    console.log(lines[0]);
    return JSON.parse(lines[1])[0];
  });
  console.log(JSON.stringify(results));
} else {
  const result = await measure(rates[0]);
  console.log(Object.entries(result).map(([k, v]) => `${k} ${v}`).join(", "));
  console.log(JSON.stringify([result]));
}

async function measure(rate) {
  const folder = mkdtempSync(join(tmpdir(), "take-decoding-"));
  try {
    const text = makeExportText(folder, rate);
    globalThis.gc?.();
    const held = () => { const m = process.memoryUsage(); return m.heapUsed + m.external; };
    const base = held();
    let peak = base;
    const sampleMemory = () => { peak = Math.max(peak, held()); };

    let started = performance.now();
    const flac = parseExportText(text);
    const parseMs = performance.now() - started;
    sampleMemory();

    started = performance.now();
    const resampler = new Resampler(rate);
    let outputSamples = 0;
    let resampleMs = 0;
    const decoder = new FlacDecoder(flac);
    for (let samples = decoder.next(); samples; samples = decoder.next()) {
      sampleMemory();
      const before = performance.now();
      outputSamples += resampler.processReusing(samples).length;
      resampleMs += performance.now() - before;
    }
    outputSamples += resampler.flush().length;
    const decodeAndResampleMs = performance.now() - started;
    sampleMemory();

    return {
      rate, seconds,
      textMB: megabytes(text.length), flacMB: megabytes(flac.length),
      parseMs: Math.round(parseMs),
      decodeMs: Math.round(decodeAndResampleMs - resampleMs), resampleMs: Math.round(resampleMs),
      modelRateMB: megabytes(outputSamples * 4),
      peakHeldMB: megabytes(peak - base),
    };
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}
