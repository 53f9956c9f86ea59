// Notes and bends as note creation makes them, for tests of what edits them.
import assert from 'node:assert/strict';

export function note(pitch, start, end, extra = {}) {
  return { pitch, start, end, velocity: 80, amplitude: 0.6, bends: null, ...extra };
}

export function evenBends(start, end, values) {
  const times = new Float32Array(values.length);
  for (let i = 0; i < values.length; i++) times[i] = start + ((end - start) * i) / (values.length - 1);
  return { times, values: Int16Array.from(values) };
}

export const near = (actual, expected, message) => assert.ok(Math.abs(actual - expected) < 1e-9,
  `${message}: ${actual} is not ${expected}`);
