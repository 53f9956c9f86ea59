// The drag box without a browser: a few stand-in elements and the app's
// bridge object, enough to follow what a press and a move make the page send.
import { test } from "node:test";
import assert from "node:assert/strict";

function fakeElement() {
  const listeners = {};
  const classes = new Set();
  return {
    textContent: "",
    listeners,
    addEventListener: (type, fn) => { listeners[type] = fn; },
    setAttribute() {},
    classList: {
      contains: (name) => classes.has(name),
      toggle: (name, on) => (on ? classes.add(name) : classes.delete(name)),
      add: (name) => classes.add(name),
    },
  };
}

const elements = {};
const windowListeners = {};
const sent = [];   // native calls the page made: [name, ...params]
globalThis.document = { getElementById: (id) => (elements[id] ??= fakeElement()) };
globalThis.window = {
  addEventListener: (type, fn) => { windowListeners[type] = fn; },
  __JUCE__: { backend: {
    addEventListener: (name, fn) => { window.completeCall = fn; },
    emitEvent: (name, { name: fn, params, resultId }) => {
      sent.push([fn, ...params]);
      queueMicrotask(() => window.completeCall({ promiseId: resultId, result: "ok" }));
    },
  } },
};
globalThis.location = { search: "" };

const { setUpMidiDrag } = await import("../src/ui/midi-drag.js");

let current = null;
const drag = setUpMidiDrag({ current: () => current, refused: () => false });
const box = elements["midi-drag"];
const event = (fields) => ({ button: 0, buttons: 1, preventDefault() {}, ...fields });
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

async function pressAndMove(moves = [{ buttons: 1 }]) {
  box.listeners.mousedown(event({}));
  for (const move of moves) windowListeners.mousemove(event(move));
  await settle();
}

test("a press then the first move drags the notes' MIDI under the take's name, once", async () => {
  sent.length = 0;
  current = { midi: Uint8Array.of(0x4d, 0x54, 0x68, 0x64), noteCount: 3, fileName: "Take 2026-12-13 14-05.mid" };
  await pressAndMove([{ buttons: 1 }, { buttons: 1 }, { buttons: 1 }]);
  assert.deepEqual(sent, [["dragMidi", "data:audio/midi;base64,TVRoZA==", "Take 2026-12-13 14-05.mid"]]);
  assert.equal(elements["midi-result"].textContent, "ok");
});

test("nothing is sent without notes, without a held button, or for a move without a press", async () => {
  sent.length = 0;
  current = { midi: new Uint8Array(20), noteCount: 0, fileName: "Take 2026-12-13 14-05.mid" };
  await pressAndMove();
  assert.match(elements.status.textContent, /^No notes to drag/);
  current = null;
  await pressAndMove();
  assert.match(elements.status.textContent, /^No notes to drag/);

  current = { midi: new Uint8Array(20), noteCount: 2, fileName: "Take.mid" };
  await pressAndMove([{ buttons: 0 }, { buttons: 1 }]);   // released before moving: the press is over
  windowListeners.mousemove(event({ buttons: 1 }));         // moving with no press on the box
  box.listeners.mousedown(event({ button: 2 }));             // right button
  windowListeners.mousemove(event({ buttons: 2 }));
  await settle();
  assert.deepEqual(sent, []);
});

test("the box says how many notes it holds and the file they go to", () => {
  current = { midi: new Uint8Array(20), noteCount: 1, fileName: "Take 2026-12-13 14-05.mid" };
  drag.update();
  assert.equal(elements["midi-drag-label"].textContent, "Drag MIDI into your DAW (1 note)");
  assert.equal(elements["midi-file-name"].textContent, "Take 2026-12-13 14-05.mid");
  assert.equal(box.classList.contains("empty"), false);
  current = null;
  drag.update();
  assert.equal(box.classList.contains("empty"), true);
});
