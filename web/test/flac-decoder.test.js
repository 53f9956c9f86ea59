import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { decodeFlac, readStreamInfo } from '../src/transcription/flac-decoder.js';
import { TranscriptionError } from '../src/transcription/transcription-error.js';
import { fitSine } from './helpers/sine-fit.js';
import { encodeFlac } from './helpers/export-text.js';

const fixture = (name) => new Uint8Array(readFileSync(new URL(`./fixtures/flac/${name}`, import.meta.url)));

/** All pieces of a decode joined, with the rates the pieces gave. */
async function decodeWhole(bytes) {
  const pieces = [];
  for (const piece of decodeFlac(bytes)) pieces.push(piece);
  const samples = new Float32Array(pieces.reduce((sum, p) => sum + p.samples.length, 0));
  let offset = 0;
  for (const p of pieces) {
    samples.set(p.samples, offset);
    offset += p.samples.length;
  }
  return { samples, rates: new Set(pieces.map((p) => p.sampleRate)), pieceCount: pieces.length };
}

const isInvalidTake = (error) => error instanceof TranscriptionError && error.code === 'invalid_take';

/**
 * Interleaved whole-number samples of `channels` channels at `bits` bits encoded by
 * the flac command-line encoder with `args`.
 */
function encodeInts(ints, { channels = 1, bits = 16, rate = 48000, args = [] }) {
  const dir = mkdtempSync(join(tmpdir(), 'flac-'));
  try {
    const width = bits / 8;
    const raw = Buffer.alloc(ints.length * width);
    ints.forEach((v, i) => raw.writeIntLE(v, i * width, width));
    writeFileSync(join(dir, 'in.raw'), raw);
    execFileSync('flac', ['--silent', '--force-raw-format', '--endian=little', '--sign=signed', `--channels=${channels}`,
      `--bps=${bits}`, `--sample-rate=${rate}`, ...args, '-o', join(dir, 'out.flac'), join(dir, 'in.raw')]);
    return new Uint8Array(readFileSync(join(dir, 'out.flac')));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/**
 * A second of samples that makes the encoder use every kind of subframe: a tone
 * with noise (predictors), pure noise (verbatim), silence (constant) and a
 * stretch in steps of 256 (wasted bits); the second channel a quieter variant.
 */
function testSignal(bits, channels, rate = 48000) {
  const full = 2 ** (bits - 1) - 1;
  const ints = new Array(rate * channels);
  let seed = 12345;
  const noise = () => { seed = (seed * 1103515245 + 12345) >>> 0; return seed / 2 ** 32 - 0.5; };
  for (let i = 0; i < rate; i++) {
    for (let c = 0; c < channels; c++) {
      const t = i / rate;
      const part = Math.floor(4 * i / rate);
      let v = part === 0 ? 0.6 * Math.sin(2 * Math.PI * 440 * t) + 0.05 * noise()
        : part === 1 ? 1.9 * noise()
        : part === 2 ? 0
        : Math.round(0.5 * Math.sin(2 * Math.PI * 220 * t) * full / 256) * 256 / full;
      if (c > 0) v = 0.5 * v + 0.1 * Math.sin(2 * Math.PI * 330 * t);
      ints[i * channels + c] = Math.max(-full - 1, Math.min(full, Math.round(v * full)));
    }
  }
  return ints;
}

/** What the decoder should give for `ints`: the channels' mean at full scale ±1. */
function expectedMono(ints, channels, bits) {
  const out = new Float32Array(ints.length / channels);
  for (let i = 0; i < out.length; i++) {
    let sum = 0;
    for (let c = 0; c < channels; c++) sum += ints[i * channels + c];
    out[i] = sum / (2 ** (bits - 1) * channels);
  }
  return out;
}

describe('decodeFlac: exactly the samples the encoder was given', () => {
  const cases = [
    ['mono 16-bit, fastest setting (fixed predictors)', { args: ['-0'] }],
    ['mono 16-bit, best setting (long linear predictors)', { args: ['-8'] }],
    ['mono 16-bit, predictors of order 32 and precise coefficients', { args: ['--lax', '-l', '32', '-q', '15', '-r', '8'] }],
    ['mono 16-bit, blocks of 192 samples', { args: ['-b', '192'] }],
    ['mono 16-bit, blocks of 65,535 samples', { args: ['--lax', '-b', '65535'] }],
    ['mono 16-bit, blocks of 4,095 samples (sizes the header spells out)', { args: ['-b', '4095'] }],
    ['stereo 16-bit, mid and side', { channels: 2, args: ['-8', '-m'] }],
    ['stereo 16-bit, each channel alone or any stereo coding', { channels: 2, args: ['-8', '-M'] }],
    ['stereo 16-bit, every stereo coding tried', { channels: 2, args: ['-8', '-m', '-e'] }],
    ['mono 24-bit', { bits: 24, args: ['-8'] }],
    ['stereo 24-bit', { channels: 2, bits: 24, args: ['-5'] }],
    ['mono 8-bit', { bits: 8, args: ['-5'] }],
    ['three channels', { channels: 3, args: ['-5'] }],
    ['mono 16-bit at 44,056 Hz, a rate frame headers cannot name', { rate: 44056, args: ['-5'] }],
  ];
  for (const [name, { channels = 1, bits = 16, rate = 48000, args }] of cases) {
    test(name, async () => {
      const ints = testSignal(bits, channels, rate);
      const { samples, rates } = await decodeWhole(encodeInts(ints, { channels, bits, rate, args }));
      assert.deepEqual([...rates], [rate]);
      assert.deepEqual(samples, expectedMono(ints, channels, bits));
    });
  }
});

describe('decodeFlac: readable takes', () => {
  // Half a second of 1 kHz at half of full scale; 44,056 Hz only appears in the stream header.
  for (const rate of [44100, 48000, 96000, 44056]) {
    test(`a mono take at ${rate} Hz keeps its rate, length, pitch and level`, async () => {
      const { samples, rates } = await decodeWhole(fixture(`sine-1k-${rate}.flac`));
      assert.deepEqual([...rates], [rate]);
      assert.equal(samples.length, rate / 2);
      const fit = fitSine(samples, 1000, rate);
      assert.ok(Math.abs(fit.amplitude - 0.5) < 1e-3, `amplitude ${fit.amplitude}`);
      assert.ok(fit.residualRms < 1e-3, `residual ${fit.residualRms}`);
    });
  }

  test('a take that ends in digital silence decodes to its last sample', async () => {
    // Its last frames are a few bytes each.
    const samples = new Float32Array(408000);
    for (let i = 0; i < 100000; i++) samples[i] = 0.3 * Math.sin(i / 7);
    const { samples: decoded } = await decodeWhole(encodeFlac(samples, 48000));
    assert.equal(decoded.length, samples.length);
  });

  test('two channels are mixed to their mean', async () => {
    const { samples, rates } = await decodeWhole(fixture('stereo-48000.flac'));
    assert.deepEqual([...rates], [48000]);
    assert.equal(samples.length, 24000);
    // Sine at half scale on the left, silence on the right.
    assert.ok(Math.abs(fitSine(samples, 1000, 48000).amplitude - 0.25) < 1e-3);
  });

  test('the stream header is read', () => {
    assert.deepEqual(readStreamInfo(fixture('stereo-48000.flac')),
      { sampleRate: 48000, channels: 2, bitsPerSample: 16, totalSamples: 24000 });
  });
});

describe('decodeFlac: damaged takes', () => {
  const good = fixture('sine-1k-48000.flac');
  const flipped = good.slice();
  for (let i = 3000; i < 3100; i++) flipped[i] ^= 0x5a;
  const noMagic = good.slice();
  noMagic.set([0x58, 0x58, 0x58, 0x58]);
  const noise = Uint8Array.from({ length: 20000 }, (_, i) => (i * 2654435761) >>> 24);

  const cases = [
    ['no bytes', new Uint8Array(0)],
    ['random bytes', noise],
    ['no FLAC signature', noMagic],
    ['the header alone', good.subarray(0, 200)],
    ['cut in half', good.subarray(0, good.length >> 1)],
    ['bytes changed in a frame', flipped],
    ['the header followed by random bytes', Uint8Array.of(...good.subarray(0, 200), ...noise)],
  ];
  for (const [name, bytes] of cases) {
    test(name, async () => {
      await assert.rejects(decodeWhole(bytes), isInvalidTake);
    });
  }
});
