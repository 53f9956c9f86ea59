// Save MIDI… without a browser: the button and Enter or Space on the MIDI box
// hand the notes shown to the app's saveMidi, and the answer is shown.
import { test } from "node:test";
import assert from "node:assert/strict";
import { installFakePage } from "./helpers/ui-fake-page.js";

let answer = "saved";
const page = installFakePage({ answers: { saveMidi: () => answer } });
const { setUpSaveMidi } = await import("../src/ui/save-midi.js");

let current = null;
setUpSaveMidi({ current: () => current, refused: (r) => r.startsWith("error_") });
const settle = () => new Promise((resolve) => setTimeout(resolve, 20));

test("the button and Enter or Space on the box save the notes shown, under their name", async () => {
  const cases = [
    // how, the app's answer, what the page shows
    [() => page.byId("save-midi").click(), "saved", "saved"],
    [() => page.byId("midi-drag").dispatch("keydown", { key: "Enter" }), "cancelled", "cancelled"],
    [() => page.byId("midi-drag").dispatch("keydown", { key: " " }), "error_write_failed", "error_write_failed"],
  ];
  current = { midi: new Uint8Array([0x4d, 0x54, 0x68, 0x64]), noteCount: 3, fileName: "song.mid" };
  for (const [how, result, shown] of cases) {
    answer = result;
    page.calls.length = 0;
    how();
    await settle();
    assert.deepEqual(page.calls, [["saveMidi", "data:audio/midi;base64,TVRoZA==", "song.mid"]]);
    assert.equal(page.byId("midi-result").textContent, shown);
  }
  // Other keys, a held key and a box with no notes save nothing.
  page.calls.length = 0;
  page.byId("midi-drag").dispatch("keydown", { key: "a" });
  page.byId("midi-drag").dispatch("keydown", { key: "Enter", repeat: true });
  current = { midi: new Uint8Array(0), noteCount: 0, fileName: "song.mid" };
  page.byId("save-midi").click();
  await settle();
  assert.deepEqual(page.calls, []);
});
