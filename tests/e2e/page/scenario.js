// Drives every native function through JUCE's page-side protocol and reports
// what came back to the test server. The harness writes go.txt when the audio
// is flowing; its content says which scenario to run.
"use strict";

let nextId = 0;
const pending = new Map();
window.__JUCE__.backend.addEventListener("__juce__complete", ({ promiseId, result }) => {
  pending.get(promiseId)?.(result);
  pending.delete(promiseId);
});

function call(name, ...params) {
  return new Promise((resolve) => {
    const id = nextId++;
    pending.set(id, resolve);
    window.__JUCE__.backend.emitEvent("__juce__invoke", { name, params, resultId: id });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function report(body) {
  await fetch("/report", { method: "POST", body: JSON.stringify(body) });
}

// The harness writes a file (go.txt, export.txt) when the page may go on.
async function waitForFile(name) {
  for (;;) {
    const response = await fetch(name, { cache: "no-store" });
    if (response.ok) return (await response.text()).trim();
    await sleep(100);
  }
}

// A request to the web view's own resource address, as the client page makes it.
// The page is megabytes long, more than a report may carry: its length and an
// FNV-1a digest of its bytes stand for it (the test computes the same).
function digestOf(bytes) {
  let hash = 0x811c9dc5;
  for (let i = 0; i < bytes.length; i++) hash = Math.imul(hash ^ bytes[i], 0x01000193) >>> 0;
  return hash.toString(16).padStart(8, "0");
}

async function fetchResource(path) {
  try {
    const response = await fetch("juce://juce.backend" + path, { cache: "no-store" });
    const bytes = new Uint8Array(await response.arrayBuffer());
    return { status: response.status, type: response.headers.get("Content-Type"), length: bytes.length, digest: digestOf(bytes) };
  } catch (error) {
    return { error: String(error) };
  }
}

async function state() {
  return {
    isRecording: await call("isRecording"),
    level: await call("getRecordingLevel"),
    length: await call("getRecordingLength"),
  };
}

async function fullScenario() {
  const r = {};
  r.sayHello = await call("sayHello", "Übung ✓");
  r.sayHelloNone = await call("sayHello");
  r.sayHelloEscapes = await call("sayHello", "it's \"quoted\" \\ back\nslash\t\u0001 </script>");
  r.version = await call("version");
  r.deviceId = await call("deviceId");
  r.isStandalone = await call("isStandalone");
  r.hasAudioInput = await call("hasAudioInput");
  r.idle = await state();
  r.idleAudio = await call("getRecordedAudio");

  r.start = await call("startRecording");
  await sleep(1500);
  r.recording = await state();
  const started = performance.now();
  r.audioWhileRecording = (await call("getRecordedAudio")).length > 0;
  r.exportWhileRecordingMs = performance.now() - started;
  r.stop = await call("stopRecording");
  r.stopped = await state();
  const exportStarted = performance.now();
  r.audio = await call("getRecordedAudio");
  r.exportMs = performance.now() - exportStarted;
  r.lengthAtExport = await call("getRecordingLength");

  r.clear = await call("clearRecording");
  r.cleared = await state();
  r.clearedAudio = await call("getRecordedAudio");

  r.websites = {};
  for (const address of ["https://quorvel.example/help?a=1&b=2", "https://quorvel.example/$(touch /tmp/qtp-owned)",
                         "file:///etc/passwd", "javascript:alert(1)", ""]) {
    r.websites[address] = await call("openWebsite", address);
  }
  r.openAudioSettings = await call("openAudioSettings");
  r.fallbackRoot = await fetchResource("/");
  r.fallbackIndex = await fetchResource("/index.html");
  r.fallbackOther = await fetchResource("/favicon.ico");
  r.types = Object.values(r).filter((v) => typeof v === "string").length;
  await report({ scenario: "full", results: r });

  // The same server under another loopback name is another origin.
  location.href = location.href.replace("127.0.0.1", "localhost").replace(/\/client.*$/, "/foreign.html");
}

async function foreignScenario() {
  const r = {
    startRecording: await call("startRecording"),
    isRecording: await call("isRecording"),
    getRecordedAudio: await call("getRecordedAudio"),
    fallbackRoot: await fetchResource("/"),
  };
  await report({ scenario: "foreign", results: r });
}

// Records for the given seconds, then times the export as the page sees it.
async function measureScenario(seconds) {
  await call("startRecording");
  await sleep(seconds * 1000);
  await call("stopRecording");
  const started = performance.now();
  const text = await call("getRecordedAudio");
  const exportMs = performance.now() - started;
  await report({ scenario: "measure", results: { length: await call("getRecordingLength"), exportMs, characters: text.length } });
}

// A MIDI-like payload (not parsed by the native side) with every byte value.
function payloadBase64(seed) {
  const bytes = new Uint8Array(300);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7 + seed) & 0xff;
  return btoa(String.fromCharCode(...bytes));
}

// Arms a box that starts a drag of one file per press-and-move, the way the
// client page does: the press is swallowed so that WebKit starts no drag of its own.
// dataFor gives the base64 bytes of the n-th drag's file.
async function dragScenario(names, dataFor = payloadBase64) {
  const box = document.createElement("div");
  box.id = "drag-source";
  box.style.cssText = "position:fixed;left:0;top:0;width:300px;height:300px;background:#48c;";
  document.body.append(box);
  let pressed = false;
  let count = 0;
  box.addEventListener("mousedown", (event) => { event.preventDefault(); pressed = true; });
  box.addEventListener("dragstart", (event) => event.preventDefault());
  window.addEventListener("mouseup", () => { pressed = false; });
  box.addEventListener("mousemove", async () => {
    if (!pressed) return;
    pressed = false;
    const index = count++;
    const name = names[index % names.length];
    const data = dataFor(index);
    const answer = await call("dragMidi", "data:audio/midi;base64," + data, name);
    await report({ scenario: `drag${index}`, results: { name, data, answer } });
  });
  await report({ scenario: "drag-ready", results: {} });
  // A hostile page calls dragMidi whenever it likes: the harness says when.
  for (let i = 0; ; i++) {
    const name = await waitForFile(`/unprompted${i}.txt`);
    const answer = await call("dragMidi", "data:audio/midi;base64," + payloadBase64(100 + i), name);
    await report({ scenario: `unprompted${i}`, results: { name, answer } });
  }
}

// Goes to the fallback page the way a client page that lost its service
// would; the fallback page's "Try again" brings it back here with ?returned.
async function offlineScenario() {
  await report({ scenario: "offline", results: {} });
  location.href = "juce://juce.backend/?client=" + encodeURIComponent(location.origin + "/client?returned");
}

// A whole take: recording runs until the recorder stops by itself at its
// capacity (the harness runs JACK in freewheel meanwhile), then the export is
// timed page-side and its text uploaded for the harness to decode.
async function fullTakeScenario() {
  await report({ scenario: "started", results: { start: await call("startRecording") } });
  while ((await call("isRecording")) === "true") await sleep(200);
  await report({ scenario: "filled", results: { length: await call("getRecordingLength") } });
  await waitForFile("/export.txt");
  // Where the page-side time goes: until JUCE's completion script starts
  // (native export, JUCE's pipe, the script's parsing) and inside it (JSON.parse).
  const backend = window.__JUCE__.backend;
  const emit = backend.emitByBackend.bind(backend);
  let entered = 0, left = 0;
  backend.emitByBackend = (eventId, object) => {
    entered = performance.now();
    emit(eventId, object);
    left = performance.now();
  };
  const started = performance.now();
  const text = await call("getRecordedAudio");
  const exportMs = performance.now() - started;
  backend.emitByBackend = emit;
  await fetch("/upload", { method: "POST", body: text });
  await report({ scenario: "exported", results: { exportMs, characters: text.length,
                                                   untilCompletionMs: entered - started, completionMs: left - entered } });
  // Then part by part, as a page following a recording fetches it: 30 s a call at most.
  await waitForFile("/parts.txt");
  const parts = [];
  let longestMs = 0;
  for (let from = 0; parts.length < 40; from += 30 * 48000) {
    const asked = performance.now();
    const part = await call("getRecordedAudioFrom", from);
    longestMs = Math.max(longestMs, performance.now() - asked);
    if (part === "") break;
    parts.push(part);
  }
  await fetch("/upload", { method: "POST", body: JSON.stringify(parts) });
  await report({ scenario: "parts", results: { count: parts.length, longestMs } });
}

async function probeScenario() {
  await report({ scenario: "probe", results: { hasAudioInput: await call("hasAudioInput") } });
}

(async () => {
  try {
    if (location.pathname.endsWith("/foreign.html")) return await foreignScenario();
    if (location.search.includes("returned")) return await report({ scenario: "returned", results: await state() });
    const which = await waitForFile("/go.txt");
    if (which === "probe") return await probeScenario();
    if (which.startsWith("plugin:"))
      return await (await import("./plugin.js")).default(which.slice(7), call, report, state);
    if (which.startsWith("hostile:"))
      return await (await import("./hostile.js")).default(which.slice(8), call, report, state);
    if (which === "remote") return await (await import("./remote.js")).default(call, report);
    if (which === "fulltake") return await fullTakeScenario();
    if (which === "fallback") {
      await report({ scenario: "fallback", results: await fetchResource("/") });
      return await offlineScenario();
    }
    if (which.startsWith("drag\n")) return await dragScenario(which.split("\n").slice(1));
    if (which.startsWith("measure:")) return await measureScenario(Number(which.slice(8)));
    await fullScenario();
  } catch (error) {
    await report({ scenario: "error", results: { message: String(error) } });
  }
})();
