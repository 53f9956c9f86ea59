import { test } from "node:test";
import assert from "node:assert/strict";
import { base64ToBlob, splitExportText } from "../src/ui/take-file.js";

test("the export text splits into base64 and type, in the app's form or any JSON form", () => {
  const cases = [
    ['{"data":"ZkxhQw==","mimeType":"audio/flac"}', { base64: "ZkxhQw==", mimeType: "audio/flac" }],
    ['{"data":"","mimeType":"audio/flac"}', { base64: "", mimeType: "audio/flac" }],
    ['{ "mimeType": "audio/flac", "data": "ZkxhQw==" }', { base64: "ZkxhQw==", mimeType: "audio/flac" }],
    ['{"data":"ZkxhQw=="}', { base64: "ZkxhQw==", mimeType: "audio/flac" }],
  ];
  for (const [text, expected] of cases) assert.deepEqual(splitExportText(text), expected, text);
  assert.throws(() => splitExportText("not a take"), SyntaxError);
});

test("the save link's blob holds the take's bytes", async () => {
  const bytes = Uint8Array.from({ length: 3000 }, (_, i) => (i * 37) & 0xff);
  const blob = await base64ToBlob(Buffer.from(bytes).toString("base64"), "audio/flac");
  assert.equal(blob.type, "audio/flac");
  assert.deepEqual(new Uint8Array(await blob.arrayBuffer()), bytes);
});
