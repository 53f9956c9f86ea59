import { test } from "node:test";
import assert from "node:assert/strict";
import { latestOnly } from "../src/ui/latest-only.js";

const tick = () => new Promise((resolve) => setImmediate(resolve));

function harness(t) {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const calls = [];       // args work was started with
  const finishers = [];   // resolve functions of work in flight, in order
  const results = [];
  const errors = [];
  const runner = latestOnly((arg) => {
    calls.push(arg);
    return new Promise((resolve, reject) => finishers.push({ resolve, reject, arg }));
  }, { delayMs: 100, onResult: (r) => results.push(r), onError: (e) => errors.push(e.message) });
  return { runner, calls, finishers, results, errors };
}

test("requests within the delay collapse into one run of the latest", async (t) => {
  const { runner, calls, finishers, results } = harness(t);
  runner.request(1);
  t.mock.timers.tick(60);
  runner.request(2);
  t.mock.timers.tick(60);
  runner.request(3);
  t.mock.timers.tick(99);
  assert.deepEqual(calls, []);
  t.mock.timers.tick(1);
  assert.deepEqual(calls, [3]);
  finishers[0].resolve("three");
  await tick();
  assert.deepEqual(results, ["three"]);
});

test("one run at a time; the newest waiting request runs next and older results are dropped", async (t) => {
  const { runner, calls, finishers, results } = harness(t);
  runner.now("a");
  runner.request("b");
  t.mock.timers.tick(100);
  runner.request("c");
  t.mock.timers.tick(100);
  assert.deepEqual(calls, ["a"], "nothing starts while a run is in flight");
  finishers[0].resolve("A");
  await tick();
  assert.deepEqual(calls, ["a", "c"]);
  assert.deepEqual(results, [], "a's result came after newer requests");
  finishers[1].resolve("C");
  await tick();
  assert.deepEqual(results, ["C"]);
});

test("cancel drops the run in flight and what waits; errors reach onError", async (t) => {
  const { runner, calls, finishers, results, errors } = harness(t);
  runner.now("a");
  runner.request("b");
  t.mock.timers.tick(100);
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
