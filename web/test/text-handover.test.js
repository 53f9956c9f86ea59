import { test } from "node:test";
import assert from "node:assert/strict";
import { packText } from "../src/transcription/text-handover.js";
import { parseExportText } from "../src/transcription/export-text.js";
import { TranscriptionError } from "../src/transcription/transcription-error.js";

const SLICE = 1 << 21;
const base64ish = (length) => {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  let s = "";
  for (let i = 0; i < 4096; i++) s += alphabet[(i * 37) % 64];
  return `{"data":"${s.repeat(Math.ceil(length / 4096)).slice(0, length)}","mimeType":"audio/flac"}`;
};

test("short texts go as they are, long ones as the FLAC bytes they hold", async () => {
  for (const [name, text] of [["empty", ""], ["short", base64ish(100)], ["one slice exactly", "x".repeat(SLICE)]]) {
    assert.deepEqual(await packText(text), { text }, name);
  }
  const long = base64ish(2 * SLICE + 12344);
  const packed = await packText(long);
  assert.deepEqual(Object.keys(packed), ["flac"]);
  assert.deepEqual(packed.flac, parseExportText(long));
});

test("a long text that is not a take is refused as the worker would refuse it", async () => {
  await assert.rejects(packText(base64ish(SLICE + 12) + "é"), (e) => e instanceof TranscriptionError && e.code === "invalid_take");
  await assert.rejects(packText(`{"data":"${"A".repeat(SLICE)}é","mimeType":"audio/flac"}`),
    (e) => e instanceof TranscriptionError && e.code === "invalid_take");
});

test("a long text lets other tasks run while it is packed", async () => {
  let ran = false;
  setTimeout(() => { ran = true; }, 0);
  await packText(base64ish(3 * SLICE));
  assert.ok(ran);
});
