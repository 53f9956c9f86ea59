import { test } from "node:test";
import assert from "node:assert/strict";
import { createPreviewPlayer } from "../src/ui/preview-player.js";

// Just enough of Web Audio to see what the player puts in the take's buffer.
function fakeAudio() {
  const buffers = [];
  const param = () => ({ value: 0, setValueAtTime() {}, linearRampToValueAtTime() {}, setTargetAtTime() {}, cancelScheduledValues() {} });
  const node = () => ({ connect(next) { return next ?? this; }, disconnect() {}, gain: param(), frequency: param(), detune: param(),
                        start() {}, stop() {} });
  globalThis.AudioContext = class {
    constructor() { this.state = "suspended"; this.currentTime = 0; this.destination = node(); }
    async resume() { this.state = "running"; }
    createGain() { return node(); }
    createBiquadFilter() { return node(); }
    createDynamicsCompressor() { return node(); }
    createOscillator() { return node(); }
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
