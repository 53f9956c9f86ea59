// Transcribes the takes the benchmark serves beside this page with the
// page's own transcriber module, or with the basic-pitch package's own code on
// the page's thread (the yardstick), and reports how long it took and how long
// the page's thread was ever kept from running (a 5 ms heartbeat's largest gap).
import { prepareTranscriber, transcribe, LiveTranscription } from "./transcriber.js";

async function report(scenario, results) {
  await fetch("/report", { method: "POST", headers: { "Content-Type": "application/json" },
                           body: JSON.stringify({ scenario, results }) });
}

function heartbeat() {
  let last = performance.now(), worst = 0;
  const timer = setInterval(() => {
    const now = performance.now();
    worst = Math.max(worst, now - last);
    last = now;
  }, 5);
  // The gap since the last beat counts too: a thread held to the end never beats at all.
  return () => { clearInterval(timer); return Math.max(worst, performance.now() - last); };
}

async function textOf(name) {
  const response = await fetch(name, { cache: "no-store" });
  return response.ok ? response.text() : null;
}

async function whole(name) {
  let text = await textOf(name);
  // The worker and the model are loaded first and timed apart, as the package's model is.
  const preparing = performance.now();
  await prepareTranscriber();
  const prepareMs = performance.now() - preparing;
  const stop = heartbeat();
  const started = performance.now();
  let fraction = 0;
  const transcribed = transcribe(text, {}, (f) => { fraction = f; });
  // What the page's thread spends handing the text over, before anything is awaited.
  const handOverMs = performance.now() - started;
  text = null;
  const { notes, midi } = await transcribed;
  const ms = performance.now() - started;
  return { ms, prepareMs, longestStallMs: stop(), handOverMs, notes: notes.length, midiBytes: midi.length, lastProgress: fraction };
}

// The parts timed alone, in a worker of the benchmark's own.
async function probe(name, threads, loop) {
  const text = await textOf(name);
  const worker = new Worker("probe-worker.js");
  try {
    return await new Promise((resolve, reject) => {
      worker.onmessage = ({ data }) => resolve(data);
      worker.onerror = (event) => reject(new Error(event.message));
      worker.postMessage({ wasmPaths: new URL("./", location.href).href, threads: threads || navigator.hardwareConcurrency, text,
                           loopPart: loop?.part, loopSeconds: loop?.seconds });
    });
  } finally {
    worker.terminate();
  }
}

// The take arrives as it is recorded, a slice every few seconds; `finish` is Stop.
async function live(name, sliceSeconds) {
  const texts = [];
  for (let i = 1; ; i++) {
    const text = await textOf(`${name}.part${i}`);
    if (text === null) break;
    texts.push(text);
  }
  const full = await textOf(name);
  const stop = heartbeat();
  const session = new LiveTranscription();
  for (const text of texts) {
    await session.add(text);
    await new Promise((r) => setTimeout(r, 50));
  }
  const started = performance.now();
  const done = await session.finish(full);
  const { notes } = await done.notes();
  return { stopToNotesMs: performance.now() - started, longestStallMs: stop(), notes: notes.length, slices: texts.length };
}

// The package's own code, loaded on first use so that a run of ours alone never starts its engine.
let packageAnchor = null;

/** The take decoded (with our modules, timed apart), then transcribed by the package's code after "Stop". */
async function anchor(name, stepName) {
  if (!packageAnchor) {
    const module = await import("./package-anchor.js");
    packageAnchor = { module, setup: await module.loadPackage(new URL("./", location.href).href, "basic-pitch-model/model.json") };
  }
  const { module, setup } = packageAnchor;
  const text = await textOf(name);
  let started = performance.now();
  const audio = await module.decodeTake(text);
  const decodeMs = performance.now() - started;
  const stop = heartbeat();
  started = performance.now();
  let reported = -1;
  const results = await module.transcribeWithPackage(audio, (fraction) => {
    // Unawaited: tells the benchmark how far a run it may have to stop got.
    if (fraction - reported >= 0.02) {
      reported = fraction;
      report(`${stepName} progress`, { fraction, ms: performance.now() - started });
    }
  });
  const packageMs = performance.now() - started;
  return { ...setup, takeSeconds: audio.length / 22050, decodeMs, packageMs, ms: decodeMs + packageMs,
           longestStallMs: stop(), ...results };
}

async function main() {
  const plan = await (await fetch("plan.json", { cache: "no-store" })).json();
  await report("started", { crossOriginIsolated: self.crossOriginIsolated, cores: navigator.hardwareConcurrency });
  for (const step of plan) {
    document.getElementById("state").textContent = `running ${step.name}`;
    try {
      const results = step.probe ? await probe(step.take, step.threads, step.loop)
        : step.anchor ? await anchor(step.take, step.name)
        : step.live ? await live(step.take, step.sliceSeconds) : await whole(step.take);
      await report(step.name, results);
    } catch (error) {
      await report(step.name, { error: String(error?.message ?? error) });
    }
  }
  await report("done", {});
}

main();
