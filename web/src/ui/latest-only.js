// Runs slow work for the latest request only: requests are debounced, at
// most one run is in flight, and a request made meanwhile waits for it and
// replaces any other waiting one. Results of runs that a newer request
// overtook are dropped, so the screen never goes back to older settings.

// Called through arrows: a browser's setTimeout refuses any other `this`.
const browserTimers = {
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (id) => clearTimeout(id),
};

/** `timers` ({ setTimeout, clearTimeout }) lets a test drive the delay by hand. */
export function latestOnly(work, { delayMs = 100, onResult, onError, timers = browserTimers }) {
  let timer = null;
  let generation = 0;     // bumped by every request and by cancel()
  let running = false;
  let waiting = null;     // { arg, gen } requested while a run was in flight

  async function run(arg, gen) {
    running = true;
    try {
      const result = await work(arg);
      if (gen === generation) onResult(result, arg);
    } catch (error) {
      if (gen === generation) onError(error, arg);
    } finally {
      running = false;
      if (waiting) {
        const next = waiting;
        waiting = null;
        run(next.arg, next.gen);
      }
    }
  }

  function start(arg, gen) {
    timer = null;
    if (gen !== generation) return;
    if (running) waiting = { arg, gen };
    else run(arg, gen);
  }

  return {
    /** Runs after the debounce delay unless another request comes first. */
    request(arg) {
      timers.clearTimeout(timer);
      const gen = ++generation;
      timer = timers.setTimeout(() => start(arg, gen), delayMs);
    },
    /** Runs as soon as no other run is in flight, without the delay. */
    now(arg) {
      timers.clearTimeout(timer);
      start(arg, ++generation);
    },
    /** Forgets waiting requests; a run in flight finishes but is not delivered. */
    cancel() {
      timers.clearTimeout(timer);
      timer = null;
      waiting = null;
      generation++;
    },
  };
}
