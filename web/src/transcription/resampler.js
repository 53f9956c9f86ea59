// Streaming sample-rate conversion to the note model's rate, by Kaiser-windowed
// sinc low-passes. The last stage evaluates the kernel at each output instant
// from a table made once per phase (the instant's position between two input
// samples), so each output sample costs one dot product. Rates of four times
// the output rate and more are first halved by short filters, which is cheaper
// than one long kernel at the high rate. Output sample k lies at input time
// k · inputRate / outputRate exactly: every filter is centred and adds no delay.

import { MODEL_SAMPLE_RATE } from './model-geometry.js';
import { createSimdDots } from './simd-dots.js';

/** Fraction of the lower Nyquist frequency kept flat; the low-pass falls from there to the Nyquist frequency itself. */
const PASS_BAND_FRACTION = 0.913;
/** Stop-band attenuation the Kaiser windows are designed for, in dB. */
const STOP_BAND_DB = 70;
/** Largest phase table; rates with more distinct phases use the nearest tabulated one. */
const MAX_PHASES = 4096;

export class Resampler {
  /**
   * Sample rates in Hz, whole numbers. `useSimd: false` keeps every dot
   * product in JavaScript (the same samples, bit for bit, only slower).
   */
  constructor(inputRate, outputRate = MODEL_SAMPLE_RATE, { useSimd = true } = {}) {
    for (const rate of [inputRate, outputRate]) {
      if (!Number.isInteger(rate) || rate <= 0) throw new RangeError(`sample rate must be a positive whole number of Hz, not ${rate}`);
    }
    this.inputRate = inputRate;
    this.outputRate = outputRate;
    this.stages = [];
    let rate = inputRate;
    while (rate % 2 === 0 && rate >= 4 * outputRate) {
      this.stages.push(new HalvingStage(rate, outputRate));
      rate /= 2;
    }
    if (rate !== outputRate) this.stages.push(new RatioStage(rate, outputRate, useSimd));
  }

  /**
   * Converts the next piece of input; returns the output samples it completes
   * as a new array. At equal rates that is the chunk itself.
   */
  process(chunk) {
    const samples = this.processReusing(chunk);
    return samples === chunk ? chunk : samples.slice();
  }

  /**
   * As process, but the output is an array the next call writes over (copy it
   * to keep it): a long stream then makes no garbage.
   */
  processReusing(chunk) {
    let samples = chunk instanceof Float32Array ? chunk : Float32Array.from(chunk);
    for (const stage of this.stages) samples = stage.process(samples);
    return samples;
  }

  /** Returns the last output samples, as if silence followed the input, and starts a new stream. */
  flush() {
    let carried = NO_SAMPLES;
    for (const stage of this.stages) carried = stage.flush(carried);
    return carried.slice();
  }
}

const NO_SAMPLES = new Float32Array(0);

/**
 * The input a stage still needs followed by the new input, and the stage's
 * output, in arrays of its own that grow to the largest piece seen and are then
 * reused: a long take leaves no garbage behind.
 */
class StageBuffers {
  constructor(history) {
    this.work = new Float32Array(history + 4096);
    this.held = 0; // samples at the start of work still needed
    this.out = new Float32Array(4096);
  }

  /** Puts `count` zeros in work as the samples held. */
  holdZeros(count) {
    this.work.fill(0, 0, count);
    this.held = count;
  }

  /** Appends samples after those held (zeros when `samples` is a count). */
  append(samples) {
    const count = typeof samples === 'number' ? samples : samples.length;
    if (this.held + count > this.work.length) {
      const grown = new Float32Array(Math.max(this.held + count, Math.ceil(this.work.length * 1.5)));
      grown.set(this.work.subarray(0, this.held));
      this.work = grown;
    }
    if (typeof samples === 'number') this.work.fill(0, this.held, this.held + count);
    else this.work.set(samples, this.held);
    this.held += count;
  }

  /** An output array of at least `count` samples. */
  output(count) {
    if (count > this.out.length) this.out = new Float32Array(Math.max(count, Math.ceil(this.out.length * 1.5)));
    return this.out;
  }

  /** Drops the held samples before `index`. */
  dropBefore(index) {
    this.work.copyWithin(0, index, this.held);
    this.held -= index;
  }
}

/**
 * Halves the rate: output j lies on input sample 2j. Keeps flat what the final
 * rate can carry and removes what would fold onto it at the halved rate; what
 * folds elsewhere the later stages remove.
 */
class HalvingStage {
  constructor(inputRate, finalRate) {
    const passEdge = (PASS_BAND_FRACTION * finalRate) / 2;
    const stopEdge = inputRate / 2 - finalRate / 2;
    this.kernel = centredKernel((passEdge + stopEdge) / 2 / inputRate, (stopEdge - passEdge) / inputRate);
    this.half = (this.kernel.length - 1) / 2;
    this.buffers = new StageBuffers(this.half);
    this.reset();
  }

  reset() {
    this.buffers.holdZeros(this.half); // zeros before the stream
    this.pendingStart = -this.half;
    this.inputCount = 0;
    this.outputCount = 0;
  }

  process(chunk) {
    this.inputCount += chunk.length;
    this.buffers.append(chunk);
    return this.convert(Infinity);
  }

  /** Converts `carried` (the last of the input) and what is left, as if silence followed. */
  flush(carried) {
    this.inputCount += carried.length;
    this.buffers.append(carried);
    this.buffers.append(this.half + 1);
    const tail = this.convert(Math.ceil(this.inputCount / 2) - this.outputCount);
    this.reset();
    return tail;
  }

  convert(maxOutputs) {
    const { kernel, half, buffers } = this;
    const work = buffers.work;
    const length = buffers.held;
    const count = Math.max(0, Math.min(Math.ceil(length / 2) + 1, maxOutputs));
    const out = buffers.output(count);
    let produced = 0;
    let first = 2 * this.outputCount - half - this.pendingStart;
    for (; produced < count && first + kernel.length <= length; first += 2) {
      let sum = 0;
      for (let j = 0; j < kernel.length; j++) sum += kernel[j] * work[first + j];
      out[produced++] = sum;
    }
    this.outputCount += produced;
    const keepFrom = Math.min(first, length);
    buffers.dropBefore(keepFrom);
    this.pendingStart += keepFrom;
    return out.subarray(0, produced);
  }
}

/** Any rate ratio, by the kernel evaluated at each output instant. */
class RatioStage {
  constructor(inputRate, outputRate, useSimd) {
    const divisor = greatestCommonDivisor(inputRate, outputRate);
    // One output step advances the input position by inputStep / outputStep samples.
    this.inputStep = inputRate / divisor;
    this.outputStep = outputRate / divisor;
    this.phaseCount = Math.min(this.outputStep, MAX_PHASES);
    Object.assign(this, designKernel(inputRate, outputRate, this.phaseCount));
    this.buffers = new StageBuffers(this.halfTaps);
    // Where WebAssembly SIMD runs, the dot products go there: the loop below
    // only lists each output's filter row and first input sample.
    this.dots = useSimd ? createSimdDots(this.table, this.taps) : null;
    this.rows = new Int32Array(0);
    this.firsts = new Int32Array(0);
    this.reset();
  }

  reset() {
    // Input samples still needed, starting at absolute input index pendingStart;
    // zeros stand in for the samples before the stream.
    this.buffers.holdZeros(this.halfTaps - 1);
    this.pendingStart = 1 - this.halfTaps;
    this.inputCount = 0;
    this.outputCount = 0;
    // Input position of the next output: whole samples plus remainder / outputStep.
    this.position = 0;
    this.remainder = 0;
  }

  process(chunk) {
    this.inputCount += chunk.length;
    this.buffers.append(chunk);
    return this.convert(Infinity);
  }

  /** Converts `carried` (the last of the input) and what is left, as if silence followed. */
  flush(carried) {
    this.inputCount += carried.length;
    this.buffers.append(carried);
    this.buffers.append(this.halfTaps + 1);
    // Outputs lie at input times before the end of the input.
    const total = Math.ceil((this.inputCount * this.outputStep) / this.inputStep);
    const tail = this.convert(total - this.outputCount);
    this.reset();
    return tail;
  }

  convert(maxOutputs) {
    const { table, taps, halfTaps, inputStep, outputStep, phaseCount, buffers } = this;
    const work = buffers.work;
    const length = buffers.held;
    const exactPhases = phaseCount === outputStep;
    const room = Math.ceil(((length + 1) * outputStep) / inputStep) + 1;
    const count = Math.max(0, Math.min(room, maxOutputs));
    const out = buffers.output(count);
    const dots = this.dots;
    if (dots && this.rows.length < count) {
      this.rows = new Int32Array(Math.max(count, this.rows.length * 1.5 | 0));
      this.firsts = new Int32Array(this.rows.length);
    }
    const { rows, firsts } = this;
    let produced = 0;
    let position = this.position;
    let remainder = this.remainder;

    while (produced < count) {
      let first = position - halfTaps + 1 - this.pendingStart;
      let phase = exactPhases ? remainder : Math.round((remainder * phaseCount) / outputStep);
      if (phase === phaseCount) {
        phase = 0;
        first++;
      }
      if (first + taps > length) break;

      if (dots) {
        rows[produced] = phase;
        firsts[produced++] = first;
      } else {
        // Four running sums (taps is a multiple of four) let the engine overlap the multiplies.
        const row = phase * taps;
        let a = 0, b = 0, c = 0, d = 0;
        for (let j = 0; j < taps; j += 4) {
          a += table[row + j] * work[first + j];
          b += table[row + j + 1] * work[first + j + 1];
          c += table[row + j + 2] * work[first + j + 2];
          d += table[row + j + 3] * work[first + j + 3];
        }
        out[produced++] = (a + b) + (c + d);
      }

      remainder += inputStep;
      if (remainder >= outputStep) {
        position += Math.floor(remainder / outputStep);
        remainder %= outputStep;
      }
    }

    if (dots) dots(work, length, rows, firsts, produced, out);
    this.position = position;
    this.remainder = remainder;
    this.outputCount += produced;
    const keepFrom = Math.min(position - halfTaps + 1 - this.pendingStart, length);
    buffers.dropBefore(keepFrom);
    this.pendingStart += keepFrom;
    return out.subarray(0, produced);
  }
}

/**
 * Low-pass kernel tabulated for `phaseCount` positions between input samples.
 * Row p holds the weights of input samples n-half+1 .. n+half for an output at
 * input time n + p / phaseCount; each row sums to one so a constant passes unchanged.
 */
function designKernel(inputRate, outputRate, phaseCount) {
  const nyquist = Math.min(inputRate, outputRate) / 2;
  const passEdge = PASS_BAND_FRACTION * nyquist;
  const cutoff = (passEdge + nyquist) / 2 / inputRate; // cycles per input sample
  const transition = (nyquist - passEdge) / inputRate;
  const { length, beta } = kaiserDesign(transition);
  const halfTaps = 2 * Math.ceil(length / 4);
  const taps = 2 * halfTaps;

  const table = new Float32Array(phaseCount * taps);
  const row = new Float64Array(taps);
  for (let phase = 0; phase < phaseCount; phase++) {
    const fraction = phase / phaseCount;
    let sum = 0;
    for (let j = 0; j < taps; j++) {
      const x = fraction + halfTaps - 1 - j; // distance from input sample to output instant
      row[j] = 2 * cutoff * sinc(2 * cutoff * x) * kaiser(x / halfTaps, beta);
      sum += row[j];
    }
    for (let j = 0; j < taps; j++) table[phase * taps + j] = row[j] / sum;
  }
  return { table, taps, halfTaps };
}

/**
 * Kaiser's estimates of the window length and shape for the wanted attenuation
 * over a transition `width` wide (in cycles per sample).
 */
function kaiserDesign(width, decibels = STOP_BAND_DB) {
  return { length: (decibels - 7.95) / (14.36 * width) + 1, beta: 0.1102 * (decibels - 8.7) };
}

/**
 * Odd-length low-pass with its centre on the output instant, summing to one.
 * Kaiser's estimate falls short for kernels this short, hence the margin.
 */
function centredKernel(cutoff, width) {
  const { length, beta } = kaiserDesign(width, STOP_BAND_DB + 10);
  const half = Math.ceil((length - 1) / 2);
  const kernel = new Float64Array(2 * half + 1);
  let sum = 0;
  for (let j = 0; j < kernel.length; j++) {
    const x = j - half;
    kernel[j] = 2 * cutoff * sinc(2 * cutoff * x) * kaiser(x / (half + 1), beta);
    sum += kernel[j];
  }
  return kernel.map((weight) => weight / sum);
}

/** Kaiser window at `edge` (-1..1 across the window), zero outside. */
function kaiser(edge, beta) {
  return Math.abs(edge) < 1 ? besselI0(beta * Math.sqrt(1 - edge * edge)) / besselI0(beta) : 0;
}

function sinc(x) {
  if (x === 0) return 1;
  const a = Math.PI * x;
  return Math.sin(a) / a;
}

/** Modified Bessel function of the first kind, order zero, by its power series. */
function besselI0(x) {
  let sum = 1;
  let term = 1;
  const quarterSquare = (x * x) / 4;
  for (let k = 1; term > sum * 1e-17; k++) {
    term *= quarterSquare / (k * k);
    sum += term;
  }
  return sum;
}

function greatestCommonDivisor(a, b) {
  while (b !== 0) [a, b] = [b, a % b];
  return a;
}
