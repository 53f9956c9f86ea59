// Calls the app's native functions through the object the app injects into
// the page (window.__JUCE__). Every native result arrives as a string.

const backend = () => window.__JUCE__?.backend;

/** True when the page runs inside the app's web view rather than a browser. */
export function isInsideApp() {
  const b = backend();
  return typeof b?.emitEvent === "function" && typeof b?.addEventListener === "function";
}

let nextId = 0;
const pending = new Map();

if (isInsideApp()) {
  backend().addEventListener("__juce__complete", ({ promiseId, result }) => {
    pending.get(promiseId)?.(result);
    pending.delete(promiseId);
  });
}

/** Invokes native function `name`; resolves with its string result. */
export function call(name, ...params) {
  if (!isInsideApp()) return Promise.reject(new Error("not running inside the app"));
  return new Promise((resolve) => {
    const id = nextId++;
    pending.set(id, resolve);
    backend().emitEvent("__juce__invoke", { name, params, resultId: id });
  });
}

/** Native refusals all start with "error_". */
export const isError = (result) => typeof result === "string" && result.startsWith("error_");
