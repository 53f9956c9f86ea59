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
