import { test } from "node:test";
import assert from "node:assert/strict";
import { latestOnly } from "../src/ui/latest-only.js";

const tick = () => new Promise((resolve) => setImmediate(resolve));

// A clock moved by hand, in place of node's mock timers, whose options differ
// between node 18 and node 20 and later.
function manualTimers() {
  let now = 0;
  let nextId = 1;
  const pending = new Map();   // id -> { at, callback }
  return {
    setTimeout(callback, ms) {
      pending.set(nextId, { at: now + ms, callback });
      return nextId++;
    },
    clearTimeout(id) {
      pending.delete(id);
    },
    tick(ms) {
      now += ms;
      const due = [...pending].filter(([, t]) => t.at <= now).sort(([, a], [, b]) => a.at - b.at);
      for (const [id, t] of due) {
        if (pending.delete(id)) t.callback();
      }
    },
  };
}

function harness() {
  const clock = manualTimers();
  const calls = [];       // args work was started with
  const finishers = [];   // resolve functions of work in flight, in order
  const results = [];
  const errors = [];
  const runner = latestOnly((arg) => {
    calls.push(arg);
    return new Promise((resolve, reject) => finishers.push({ resolve, reject, arg }));
  }, { delayMs: 100, onResult: (r) => results.push(r), onError: (e) => errors.push(e.message), timers: clock });
  return { runner, clock, calls, finishers, results, errors };
}

test("requests within the delay collapse into one run of the latest", async () => {
  const { runner, clock, calls, finishers, results } = harness();
  runner.request(1);
  clock.tick(60);
  runner.request(2);
  clock.tick(60);
  runner.request(3);
  clock.tick(99);
  assert.deepEqual(calls, []);
  clock.tick(1);
  assert.deepEqual(calls, [3]);
  finishers[0].resolve("three");
  await tick();
  assert.deepEqual(results, ["three"]);
});

test("one run at a time; the newest waiting request runs next and older results are dropped", async () => {
  const { runner, clock, calls, finishers, results } = harness();
  runner.now("a");
  runner.request("b");
  clock.tick(100);
  runner.request("c");
  clock.tick(100);
  assert.deepEqual(calls, ["a"], "nothing starts while a run is in flight");
  finishers[0].resolve("A");
  await tick();
  assert.deepEqual(calls, ["a", "c"]);
  assert.deepEqual(results, [], "a's result came after newer requests");
  finishers[1].resolve("C");
  await tick();
  assert.deepEqual(results, ["C"]);
});

test("cancel drops the run in flight and what waits; errors reach onError", async () => {
  const { runner, clock, calls, finishers, results, errors } = harness();
  runner.now("a");
  runner.request("b");
  clock.tick(100);
  runner.cancel();
  finishers[0].resolve("A");
  await tick();
  assert.deepEqual(calls, ["a"]);
  assert.deepEqual(results, []);
  runner.now("d");
  await tick();
  finishers[1].reject(new Error("bad settings"));
  await tick();
  assert.deepEqual(errors, ["bad settings"]);
});
