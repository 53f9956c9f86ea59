import { test } from "node:test";
import assert from "node:assert/strict";
import { modelThreads } from "../src/transcription/model-threads.js";

test("the model runs on threads only where the page may share memory", () => {
  const cases = [
    // isolated, sharedMemory, processors -> threads
    [false, true, 16, 1],   // not isolated: one thread however many cores
    [true, false, 16, 1],   // isolated, but the engine gives no shared memory
    [true, true, undefined, 1],
    [true, true, 1, 1],
    [true, true, 2, 2],     // a two-core machine: both cores
    [true, true, 4, 2],     // two cores with two hardware threads each
    [true, true, 16, 4],
  ];
  for (const [isolated, sharedMemory, processors, threads] of cases) {
    assert.equal(modelThreads({ isolated, sharedMemory, processors }), threads, JSON.stringify({ isolated, sharedMemory, processors }));
  }
});
