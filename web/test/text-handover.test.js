import { test } from "node:test";
import assert from "node:assert/strict";
import { packText, unpackText } from "../src/transcription/text-handover.js";

const SLICE = 1 << 22;
const base64ish = (length) => {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  let s = "";
  for (let i = 0; i < 4096; i++) s += alphabet[(i * 37) % 64];
  return `{"data":"${s.repeat(Math.ceil(length / 4096)).slice(0, length)}","mimeType":"audio/flac"}`;
};

test("texts come back exactly: long ASCII ones as bytes, short or other ones as they are", async () => {
  const cases = [
    ["empty", "", "text"],
    ["short", base64ish(100), "text"],
    ["one slice exactly", "x".repeat(SLICE), "text"],
    ["long, several slices", base64ish(2 * SLICE + 12345), "bytes"],
    ["long, not ASCII in its last slice", base64ish(SLICE + 10) + "é", "text"],
    ["long, a surrogate pair across a slice edge", "a".repeat(SLICE - 1) + "😀" + "b".repeat(10), "text"],
  ];
  for (const [name, text, kind] of cases) {
    const packed = await packText(text);
    assert.deepEqual(Object.keys(packed), [kind], name);
    if (kind === "bytes") assert.equal(packed.bytes.length, text.length, name);
    assert.ok(unpackText(packed) === text, name);
  }
});

test("a long text lets other tasks run while it is packed", async () => {
  let ran = false;
  setTimeout(() => { ran = true; }, 0);
  await packText(base64ish(3 * SLICE));
  assert.ok(ran);
});
