// Transcribes the takes the benchmark serves beside this page with the
// page's own transcriber module, and reports how long it took and how long
// the page's thread was ever kept from running (a 5 ms heartbeat's largest gap).
import { transcribe, LiveTranscription } from "./transcriber.js";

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
  return () => { clearInterval(timer); return worst; };
}

async function textOf(name) {
  const response = await fetch(name, { cache: "no-store" });
  return response.ok ? response.text() : null;
}

async function whole(name) {
  let text = await textOf(name);
  const stop = heartbeat();
  const started = performance.now();
  let fraction = 0;
  const { notes, midi } = await transcribe(text, {}, (f) => { fraction = f; });
  text = null;
  const ms = performance.now() - started;
  return { ms, longestStallMs: stop(), notes: notes.length, midiBytes: midi.length, lastProgress: fraction };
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

async function main() {
  const plan = await (await fetch("plan.json", { cache: "no-store" })).json();
  await report("started", { crossOriginIsolated: self.crossOriginIsolated, cores: navigator.hardwareConcurrency });
  for (const step of plan) {
    document.getElementById("state").textContent = `running ${step.name}`;
    try {
      const results = step.live ? await live(step.take, step.sliceSeconds) : await whole(step.take);
      await report(step.name, results);
    } catch (error) {
      await report(step.name, { error: String(error?.message ?? error) });
    }
  }
  await report("done", {});
}

main();
