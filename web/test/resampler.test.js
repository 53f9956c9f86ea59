import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import { Resampler } from '../src/transcription/resampler.js';
import { createSimdDots } from '../src/transcription/simd-dots.js';
import { fitSine, rms, sine, decibels } from './helpers/sine-fit.js';

const OUT = 22050;
/** 44,056 Hz has more phases than the resampler tabulates, so it takes the nearest one. */
const RATES = [44100, 48000, 88200, 96000, 32000, 16000, 192000, 8000, 44056];

function resampleWhole(rate, input) {
  const resampler = new Resampler(rate);
  const head = resampler.process(input);
  const tail = resampler.flush();
  const out = new Float32Array(head.length + tail.length);
  out.set(head);
  out.set(tail, head.length);
  return out;
}

function resampleInChunks(resampler, input, chunkLengths) {
  const pieces = [];
  let offset = 0;
  for (let i = 0; offset < input.length; i++) {
    const length = chunkLengths[i % chunkLengths.length];
    pieces.push(resampler.process(input.subarray(offset, offset + length)));
    offset += length;
  }
  pieces.push(resampler.flush());
  const out = new Float32Array(pieces.reduce((sum, p) => sum + p.length, 0));
  let at = 0;
  for (const p of pieces) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

describe('Resampler: pass band', () => {
  for (const rate of RATES) {
    // A low tone and one near the top of what the lower of the two rates can carry.
    const top = Math.min(10000, 0.9 * Math.min(rate, OUT) / 2);
    for (const frequency of [1000, top]) {
      test(`${frequency} Hz at ${rate} Hz keeps its frequency, level and timing`, () => {
        const phase = 0.7;
        const out = resampleWhole(rate, sine(frequency, rate, rate / 2, 0.5, phase));
        // Away from the edges, where the stream's start and end cut the tone.
        const fit = fitSine(out, frequency, OUT, 1000, out.length - 1000);
        assert.ok(Math.abs(decibels(fit.amplitude / 0.5)) < 0.1, `level off by ${decibels(fit.amplitude / 0.5)} dB`);
        assert.ok(Math.abs(fit.phase - phase) < 1e-3, `phase off by ${fit.phase - phase} rad`);
        assert.ok(decibels(fit.residualRms / (0.5 * Math.SQRT1_2)) < -70, `residual ${fit.residualRms}`);
      });
    }
  }
});

describe('Resampler: stop band', () => {
  // High rates are halved first: tones near their Nyquist frequency would fold onto low ones.
  const cases = [
    [48000, 15000], [48000, 11100], [44100, 11100], [96000, 30000], [192000, 11500], [44056, 12000], [32000, 15000],
    [96000, 47000], [88200, 43000], [192000, 95000], [192000, 47000],
  ];
  for (const [rate, frequency] of cases) {
    test(`${frequency} Hz at ${rate} Hz is removed by at least 60 dB`, () => {
      const out = resampleWhole(rate, sine(frequency, rate, rate / 4, 1));
      const level = decibels(rms(out, 500, out.length - 500) / Math.SQRT1_2);
      assert.ok(level < -60, `only ${-level} dB down`);
    });
  }
});

describe('Resampler: streaming', () => {
  const noise = Float32Array.from({ length: 20011 }, (_, i) => Math.sin(i * i * 0.001) * 0.8);

  for (const rate of [48000, 44100, 16000, 44056, 96000, 192000]) {
    test(`chunk boundaries change nothing at ${rate} Hz`, () => {
      const whole = resampleWhole(rate, noise);
      for (const lengths of [[1], [0, 7, 1, 300], [4096], [5000, 0, 13]]) {
        assert.deepEqual(resampleInChunks(new Resampler(rate), noise, lengths), whole, `chunks ${lengths}`);
      }
    });
  }

  test('the output length follows the rate ratio', () => {
    for (const rate of RATES) {
      for (const length of [0, 1, 2, 7, 999, 48001]) {
        const out = resampleWhole(rate, new Float32Array(length).fill(0.25));
        const expected = Math.round((length * OUT) / rate);
        assert.ok(Math.abs(out.length - expected) <= 1, `${length} samples at ${rate} Hz gave ${out.length}`);
      }
    }
  });

  test('after flush the next stream starts afresh', () => {
    const resampler = new Resampler(48000);
    const first = resampleInChunks(resampler, noise, [1000]);
    resampleInChunks(resampler, noise.subarray(0, 777), [100]);
    assert.deepEqual(resampleInChunks(resampler, noise, [1000]), first);
  });

  test('reusing its arrays, pieces of a steady size give the same samples in one array, so a long take leaves no garbage', () => {
    for (const rate of [48000, 96000, 44056]) {
      const resampler = new Resampler(rate);
      const buffers = new Set();
      const pieces = [];
      for (let offset = 0; offset < noise.length; offset += 4096) {
        const out = resampler.processReusing(noise.subarray(offset, offset + 4096));
        pieces.push(out.slice());
        if (offset >= 8192 && offset + 4096 <= noise.length) buffers.add(out.buffer);
      }
      assert.equal(buffers.size, 1, `${rate} Hz`);
      pieces.push(resampler.flush());
      const joined = new Float32Array(pieces.reduce((sum, p) => sum + p.length, 0));
      pieces.reduce((at, p) => { joined.set(p, at); return at + p.length; }, 0);
      assert.deepEqual(joined, resampleWhole(rate, noise), `${rate} Hz`);
    }
  });

  test('WebAssembly SIMD gives the JavaScript loop\'s samples bit for bit, at any rate and in any pieces', () => {
    assert.ok(createSimdDots(new Float32Array(8), 4), 'node runs WebAssembly SIMD');
    const bits = (samples) => new Int32Array(samples.buffer, samples.byteOffset, samples.length);
    for (const rate of RATES) {
      const simd = resampleInChunks(new Resampler(rate), noise, [1000, 4096, 3, 17000]);
      const plain = resampleInChunks(new Resampler(rate, OUT, { useSimd: false }), noise, [4096]);
      assert.ok(plain.length > 0);
      assert.deepEqual(bits(simd), bits(plain), `${rate} Hz`);
    }
  });

  test('input at the output rate passes through unchanged', () => {
    const resampler = new Resampler(OUT);
    assert.deepEqual(resampler.process(noise), noise);
    assert.equal(resampler.flush().length, 0);
  });

  test('rates that are not whole positive numbers are refused', () => {
    for (const rate of [0, -48000, 44100.5, NaN, Infinity]) {
      assert.throws(() => new Resampler(rate), RangeError);
    }
  });
});
