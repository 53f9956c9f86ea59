import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { decodeFlac, readStreamInfo } from '../src/transcription/flac-decoder.js';
import { TranscriptionError } from '../src/transcription/transcription-error.js';
import { fitSine } from './helpers/sine-fit.js';
import { encodeFlac } from './helpers/export-text.js';

const fixture = (name) => new Uint8Array(readFileSync(new URL(`./fixtures/flac/${name}`, import.meta.url)));

/** All pieces of a decode joined, with the rates the pieces gave. */
async function decodeWhole(bytes, options) {
  const pieces = [];
  for await (const piece of decodeFlac(bytes, options)) pieces.push(piece);
  const samples = new Float32Array(pieces.reduce((sum, p) => sum + p.samples.length, 0));
  let offset = 0;
  for (const p of pieces) {
    samples.set(p.samples, offset);
    offset += p.samples.length;
  }
  return { samples, rates: new Set(pieces.map((p) => p.sampleRate)), pieceCount: pieces.length };
}

const isInvalidTake = (error) => error instanceof TranscriptionError && error.code === 'invalid_take';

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

  test('small slices give the same samples as one pass, in several pieces', async () => {
    const bytes = fixture('sine-1k-96000.flac');
    const whole = await decodeWhole(bytes);
    const sliced = await decodeWhole(bytes, { sliceBytes: 997 });
    assert.ok(sliced.pieceCount > 5);
    assert.deepEqual(sliced.samples, whole.samples);
  });

  test('a take that ends in digital silence decodes to its last sample', async () => {
    // Its last frames are a few bytes each, which the parser only gives up
    // when it can read past them.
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
