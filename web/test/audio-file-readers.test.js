// The audio file readers on files made at test time by sox, flac, lame and
// oggenc: every kind and sample layout, several rates and channel counts, the
// file given in small and odd-sized pieces, and files that are damaged, cut
// short, not audio, too long or wrongly named.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openAudioFileReader, HEAD_BYTES } from "../src/audio-files/audio-file-reader.js";
import { detectFormat } from "../src/audio-files/format-sniffing.js";

const folder = mkdtempSync(join(tmpdir(), "audio-files-"));
test.after(() => rmSync(folder, { recursive: true, force: true }));

/** A 2-second tune of our own: 440 Hz on the left (or only) channel, 660 Hz on the right, then silence. */
function makeSource(rate, channels) {
  const path = join(folder, `source-${rate}-${channels}.wav`);
  const synth = channels === 1 ? ["synth", "1.5", "sine", "440"] : ["synth", "1.5", "sine", "440", "sine", "660"];
  execFileSync("sox", ["-n", "-r", String(rate), "-c", String(channels), "-b", "24", path, ...synth, "vol", "0.5", "pad", "0", "0.5"]);
  return path;
}

/** sox (or an encoder) turns the source into `name` with `args`. */
function make(name, source, args = [], tool = "sox") {
  const path = join(folder, name);
  if (tool === "sox") execFileSync("sox", [source, ...args, path]);
  else if (tool === "lame") execFileSync("lame", ["--quiet", ...args, source, path]);
  else if (tool === "oggenc") execFileSync("oggenc", ["--quiet", ...args, "-o", path, source]);
  else if (tool === "flac") execFileSync("flac", ["--silent", "--force", ...args, "-o", path, source]);
  return readFileSync(path);
}

/** Reads the whole file given `piece` bytes at a time; resolves to { samples, sampleRate }. */
async function readAll(bytes, piece = 1 << 20) {
  const parts = [];
  let sampleRate = 0;
  const reader = openAudioFileReader(bytes.subarray(0, HEAD_BYTES), bytes.length, (samples, rate) => {
    parts.push(samples.slice());
    sampleRate = rate;
  });
  for (let at = 0; at < bytes.length; at += piece) await reader.push(bytes.subarray(at, at + piece));
  await reader.end();
  const samples = new Float32Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { samples.set(p, at); at += p.length; }
  return { samples, sampleRate };
}

/** Strength of `frequency` in samples (a single-bin DFT over the first second), full scale 0.5 for a sine of amplitude 1. */
function strength(samples, rate, frequency) {
  let re = 0, im = 0;
  for (let i = 0; i < rate; i++) {
    re += samples[i] * Math.cos(2 * Math.PI * frequency * i / rate);
    im += samples[i] * Math.sin(2 * Math.PI * frequency * i / rate);
  }
  return Math.hypot(re, im) / rate;
}

const mono44 = makeSource(44100, 1);
const stereo48 = makeSource(48000, 2);
const surround = (() => {
  const path = join(folder, "source-6ch.wav");
  execFileSync("sox", ["-n", "-r", "32000", "-c", "6", "-b", "16", path, "synth", "1.5", "sine", "440", "vol", "0.5", "pad", "0", "0.5"]);
  return path;
})();

const cases = [
  // name, bytes, rate, channels in the file, exact (lossless) or not
  ["16-bit WAV", () => make("a.wav", mono44, ["-b", "16"]), 44100, 1, true],
  ["24-bit stereo WAV", () => make("b.wav", stereo48, ["-b", "24"]), 48000, 2, true],
  ["32-bit integer WAV", () => make("c.wav", stereo48, ["-b", "32", "-e", "signed-integer"]), 48000, 2, true],
  ["32-bit float WAV", () => make("d.wav", mono44, ["-b", "32", "-e", "floating-point"]), 44100, 1, true],
  ["8-bit WAV", () => make("e.wav", mono44, ["-b", "8", "-e", "unsigned-integer"]), 44100, 1, false],
  ["6-channel extensible WAV", () => make("f.wav", surround, ["-b", "16"]), 32000, 6, true],
  ["22.05 kHz WAV", () => make("g.wav", mono44, ["-r", "22050", "-b", "16"]), 22050, 1, false],
  ["16-bit AIFF", () => make("h.aiff", stereo48, ["-b", "16"]), 48000, 2, true],
  ["24-bit AIFF", () => make("i.aif", mono44, ["-b", "24"]), 44100, 1, true],
  ["AIFC, float", () => make("j.aifc", mono44, ["-b", "32", "-e", "floating-point"]), 44100, 1, true],
  ["FLAC by sox", () => make("k.flac", stereo48, ["-b", "16"]), 48000, 2, true],
  ["FLAC by flac, 24-bit, with tags and 3 MB of padding before its frames",
    () => make("l.flac", mono44, ["-T", "TITLE=Our tune", "--padding=3000000"], "flac"), 44100, 1, true],
  ["MP3 by lame", () => make("m.mp3", stereo48, ["-b", "192"], "lame"), 48000, 2, false],
  ["mono MP3 at 22.05 kHz", () => make("n.mp3", mono44, ["--resample", "22.05", "-m", "m"], "lame"), 22050, 1, false],
  ["OGG Vorbis by oggenc", () => make("o.ogg", stereo48, [], "oggenc"), 48000, 2, false],
  ["OGG Vorbis by sox", () => make("p.ogg", mono44, []), 44100, 1, false],
];

test("every kind of file reads as its sound, mixed to mono at its own rate", async (t) => {
  for (const [name, bytesOf, rate, channels, exact] of cases) {
    await t.test(name, async () => {
      const bytes = bytesOf();
      for (const piece of [1 << 20, 4093]) {
        const { samples, sampleRate } = await readAll(bytes, piece);
        assert.equal(sampleRate, rate);
        // Two seconds, give or take an encoder's padding.
        assert.ok(Math.abs(samples.length / rate - 2) < (exact ? 1e-9 : 0.08), `${samples.length / rate} s`);
        // 440 Hz at half amplitude on every channel of the surround file, on the left of stereo ones.
        const expected = channels === 2 ? 0.125 : 0.25;
        assert.ok(Math.abs(strength(samples, rate, 440) - expected) < (exact ? 0.005 : 0.03), `${strength(samples, rate, 440)} at 440 Hz`);
        if (channels === 2) assert.ok(Math.abs(strength(samples, rate, 660) - 0.125) < 0.02);
        // The last half second is silent.
        const tail = samples.subarray(Math.round(rate * 1.6), Math.round(rate * 1.9));
        assert.ok(tail.every((v) => Math.abs(v) < 0.01));
      }
    });
  }
});

test("kind by content, not by name", async () => {
  const mp3 = make("really-an-mp3.wav", stereo48, ["-b", "128"], "lame");
  assert.equal(detectFormat(mp3), "mp3");
  assert.equal((await readAll(mp3)).sampleRate, 48000);
  const wav = make("really-a-wav.mp3.wav", mono44, ["-b", "16"]);
  assert.equal(detectFormat(wav), "wav");
});

/** The message a file gets, or "" when it reads. */
async function messageFor(bytes, piece) {
  try {
    await readAll(bytes, piece);
    return "";
  } catch (error) {
    return `${error.code}: ${error.message}`;
  }
}

test("a file that is not audio, damaged, cut short or too long gets a plain message", async (t) => {
  const wav = make("q.wav", stereo48, ["-b", "16"]);
  const aiff = make("r.aiff", stereo48, ["-b", "16"]);
  const flac = make("s.flac", stereo48, ["-b", "16"]);
  const mp3 = make("t.mp3", stereo48, ["-b", "128"], "lame");
  const ogg = make("u.ogg", stereo48, [], "oggenc");
  const damagedFlac = Buffer.from(flac);
  for (let i = flac.length >> 1; i < (flac.length >> 1) + 64; i++) damagedFlac[i] ^= 0x5a;
  const hourLongWav = Buffer.from(wav);
  hourLongWav.writeUInt32LE(48000 * 4 * 3700, hourLongWav.indexOf("data") + 4); // the header claims 3700 s
  const cases = [
    ["a text file", Buffer.from("Just some notes about the song, nothing audible.\n".repeat(50)), /^not_audio: /],
    ["an empty file", Buffer.alloc(0), /^not_audio: /],
    ["random bytes", Buffer.from(Array.from({ length: 5000 }, (_, i) => (i * 7919) % 251)), /^not_audio: /],
    ["a PNG picture", Buffer.concat([Buffer.from("89504e470d0a1a0a0000000d49484452", "hex"), Buffer.alloc(3000, 7)]), /^not_audio: /],
    ["a WAV cut short", wav.subarray(0, wav.length >> 1), /^damaged_file: .*cut short/],
    ["an AIFF cut short", aiff.subarray(0, aiff.length >> 1), /^damaged_file: .*cut short/],
    ["a FLAC cut short", flac.subarray(0, flac.length >> 1), /^damaged_file: .*cut short/],
    ["a WAV header alone", wav.subarray(0, 30), /^damaged_file: /],
    ["a damaged FLAC", damagedFlac, /^damaged_file: .*damaged/],
    ["a WAV said to last 3700 s", hourLongWav, /^too_long: .*62 minutes.*60 minutes/],
    ["an MP3 of garbage after its first frames", Buffer.concat([mp3.subarray(0, 2000), Buffer.alloc(20000, 0x33)]), /^$/],
    ["a compressed WAV", Buffer.from(wav).fill(0x02, 20, 21), /^unsupported_file: .*compressed/],
  ];
  for (const [name, bytes, expected] of cases) {
    await t.test(name, async () => {
      for (const piece of [1 << 20, 1000]) assert.match(await messageFor(bytes, piece), expected);
    });
  }
  // A cut-short OGG or MP3 gives the sound that is there: neither says how long it should be.
  assert.equal(await messageFor(mp3.subarray(0, mp3.length >> 1)), "");
  assert.equal(await messageFor(ogg.subarray(0, ogg.length >> 1)), "");
});

test("an audio file read part by part gives the model the same record as the same audio as a take", async () => {
  const { TakeAnalyser, analyseTake } = await import("../src/transcription/take-analysis.js");
  const { nodeModelRunner } = await import("./helpers/node-model.js");
  const { addTone, encodeFlac } = await import("./helpers/export-text.js");
  const runner = await nodeModelRunner();
  const rate = 44100;
  const samples = new Float32Array(rate * 5);
  [60, 64, 67, 72, 67, 64].forEach((pitch, i) => addTone(samples, rate, { pitch, start: 0.3 + i * 0.7, end: 0.9 + i * 0.7 }));
  const flac = encodeFlac(samples, rate);
  const asTake = await analyseTake(flac, runner);
  const asFile = new TakeAnalyser(runner);
  const reader = openAudioFileReader(flac.subarray(0, HEAD_BYTES), flac.length, (part, r) => asFile.addSamples(part, r));
  for (let at = 0; at < flac.length; at += 7000) await reader.push(flac.subarray(at, at + 7000));
  await reader.end();
  const { posteriors, duration } = await asFile.finish();
  assert.equal(duration, asTake.duration);
  assert.deepEqual(posteriors.frames, asTake.posteriors.frames);
  assert.deepEqual(posteriors.onsets, asTake.posteriors.onsets);
});
