import { test } from "node:test";
import assert from "node:assert/strict";
import { bytesToBase64 } from "../src/ui/base64.js";

test("base64 matches the standard encoding across chunk boundaries", () => {
  for (const length of [0, 1, 2, 3, 0x8000 - 1, 0x8000, 0x8000 + 1, 3 * 0x8000 + 2]) {
    const bytes = Uint8Array.from({ length }, (_, i) => (i * 131 + 7) & 0xff);
    assert.equal(bytesToBase64(bytes), Buffer.from(bytes).toString("base64"), `length ${length}`);
  }
});
