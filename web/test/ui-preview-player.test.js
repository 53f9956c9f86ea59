import { test } from "node:test";
import assert from "node:assert/strict";
import { createPreviewPlayer } from "../src/ui/preview-player.js";
import { toNoteTable } from "../src/ui/note-table.js";

// Just enough of Web Audio to see what the player puts in the take's buffer.
function fakeAudio() {
  const buffers = [];
  buffers.oscillators = [];
  const param = () => ({ value: 0, steps: [], setValueAtTime(value, time) { this.steps.push([value, time]); },
                         linearRampToValueAtTime() {}, setTargetAtTime() {}, cancelScheduledValues() {} });
  const node = () => ({ connect(next) { return next ?? this; }, disconnect() {}, gain: param(), frequency: param(), detune: param(),
                        start() {}, stop() {} });
  globalThis.AudioContext = class {
    constructor() { this.state = "suspended"; this.currentTime = 0; this.destination = node(); }
    async resume() { this.state = "running"; }
    createGain() { return node(); }
    createBiquadFilter() { return node(); }
    createDynamicsCompressor() { return node(); }
    createOscillator() { const oscillator = node(); buffers.oscillators.push(oscillator); return oscillator; }
    createBufferSource() { return node(); }
    createBuffer(channels, length, sampleRate) {
      const data = new Float32Array(length);
      const buffer = { length, sampleRate, duration: length / sampleRate, getChannelData: () => data,
                       copyToChannel: (from) => data.set(from) };
      buffers.push(buffer);
      return buffer;
    }
  };
  globalThis.requestAnimationFrame = () => 0;
  return buffers;
}

test("the take's samples reach the buffer it plays at full scale, as 16-bit samples or floats", async () => {
  const buffers = fakeAudio();
  const floats = Float32Array.from([0, 0.5, -0.25, 1, -1]);
  for (const samples of [floats, Int16Array.from(floats, (v) => Math.round(v * 32767))]) {
    const player = createPreviewPlayer({ onPosition() {}, onEnded() {} });
    player.setTake({ sampleRate: 22050, samples });
    await player.play();
    player.stop();
    const played = buffers.at(-1).getChannelData(0);
    assert.deepEqual([...played].map((v) => Math.round(v * 1e4) / 1e4), [...floats], samples.constructor.name);
  }
});

test("a long take fills its buffer a slice at a time, and a take set meanwhile is the one played", async () => {
  const buffers = fakeAudio();
  const player = createPreviewPlayer({ onPosition() {}, onEnded() {} });
  const length = 3 * (1 << 20) + 5;   // more than one slice
  const first = new Int16Array(length).fill(16384);
  const second = new Int16Array(length).fill(-32767);
  player.setTake({ sampleRate: 48000, samples: first });
  const firstPlay = player.play();
  await new Promise((resolve) => setTimeout(resolve, 0));   // the first fill is under way
  player.setTake({ sampleRate: 48000, samples: second });
  await player.play();
  await firstPlay;
  player.stop();
  const played = buffers.at(-1).getChannelData(0);
  assert.equal(played.length, length);
  assert.equal(played[0], -1);
  assert.equal(played[length - 1], -1);
});

test("a bent note's oscillators follow its bends, from wherever playback starts", async () => {
  const made = fakeAudio();
  const player = createPreviewPlayer({ onPosition() {}, onEnded() {} });
  const table = toNoteTable([{ pitch: 69, start: 0.1, end: 1.1, velocity: 100 }]);
  table.bends = [{ times: Float32Array.of(0.1, 0.6), values: Int16Array.of(4096, -4096) }];   // up, then down a semitone
  player.setNotes(table, { bendRange: 2 });
  const DELAY = 0.06;   // the player starts a little after now, room for the first notes
  const hz = (semitones) => Math.round(440 * 2 ** (semitones / 12) * 100) / 100;
  const heard = (oscillator) => oscillator.frequency.steps.map(([frequency, time]) => [Math.round(frequency * 100) / 100, Math.round(time * 1000) / 1000]);

  for (const [offset, expected] of [
    [0, [[hz(1), 0.1], [hz(-1), 0.6], [440, 1.1]]],
    [0.8, [[hz(-1), 0], [440, 0.3]]],   // from the middle: already bent down
  ]) {
    made.oscillators.length = 0;
    await player.play(offset);
    player.stop();
    assert.equal(made.oscillators.length, 2, "two detuned oscillators");
    for (const oscillator of made.oscillators) {
      assert.deepEqual(heard(oscillator), expected.map(([f, t]) => [f, Math.round((t + DELAY) * 1000) / 1000]), `from ${offset} s`);
    }
  }
});
