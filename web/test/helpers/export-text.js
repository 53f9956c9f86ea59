// Takes as the app hands them over: mono 16-bit FLAC in base64 inside the
// export text, made here with the flac command-line encoder.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

/** FLAC bytes of `samples` (Float32, −1..1) at `sampleRate`, 16-bit mono. */
export function encodeFlac(samples, sampleRate) {
  const dir = mkdtempSync(join(tmpdir(), "take-"));
  try {
    const pcm = Buffer.alloc(samples.length * 2);
    for (let i = 0; i < samples.length; i++) {
      pcm.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(samples[i] * 32767))), i * 2);
    }
    writeFileSync(join(dir, "take.raw"), pcm);
    execFileSync("flac", ["--silent", "--force-raw-format", "--endian=little", "--sign=signed", "--channels=1",
      "--bps=16", `--sample-rate=${sampleRate}`, "-o", join(dir, "take.flac"), join(dir, "take.raw")]);
    return new Uint8Array(readFileSync(join(dir, "take.flac")));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** The export text of `samples`, exactly as getRecordedAudio returns it. */
export function exportTextOf(samples, sampleRate) {
  return JSON.stringify({ data: Buffer.from(encodeFlac(samples, sampleRate)).toString("base64"), mimeType: "audio/flac" });
}

/** A plucked-string-like tone: harmonics with a fast attack and a slow decay. */
export function addTone(samples, sampleRate, { pitch, start, end, level = 0.2 }) {
  const frequency = 440 * 2 ** ((pitch - 69) / 12);
  const from = Math.round(start * sampleRate);
  const to = Math.min(samples.length, Math.round(end * sampleRate));
  for (let i = from; i < to; i++) {
    const t = (i - from) / sampleRate;
    const envelope = Math.min(1, t / 0.005) * Math.exp(-t * 1.5) * Math.min(1, (to - i) / (0.01 * sampleRate));
    let v = 0;
    for (let h = 1; h <= 6; h++) v += Math.sin(2 * Math.PI * frequency * h * t) / (h * h);
    samples[i] += level * envelope * v;
  }
}
