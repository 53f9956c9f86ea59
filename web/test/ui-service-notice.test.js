import { test } from "node:test";
import assert from "node:assert/strict";
import { clientToReturnTo } from "../src/ui/service-notice.js";

test("only an http or https client address is offered as the way back", () => {
  const cases = [
    ["?client=" + encodeURIComponent("https://app.quorvel.example/client"), "https://app.quorvel.example/client"],
    ["?client=" + encodeURIComponent("http://127.0.0.1:8517/client?returned"), "http://127.0.0.1:8517/client?returned"],
    ["?client=" + encodeURIComponent("javascript:alert(1)"), null],
    ["?client=" + encodeURIComponent("juce://juce.backend/"), null],
    ["?client=" + encodeURIComponent("file:///etc/passwd"), null],
    ["?client=not%20an%20address", null],
    ["?client=", null],
    ["", null],
  ];
  for (const [search, expected] of cases) assert.equal(clientToReturnTo(search), expected, search);
});
