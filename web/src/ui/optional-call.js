// Native functions that older builds of the app lack. The page is also served
// to those builds and opened in plain browsers: an unknown function is never
// answered there, so such calls give up after a while instead of waiting forever.
import { call, isInsideApp } from "../bridge.js";

/** The answer of native function `name`, or null when there is none within `timeoutMs`. */
export function callIfPresent(name, params = [], timeoutMs = 3000) {
  if (!isInsideApp()) return Promise.resolve(null);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), timeoutMs);
    call(name, ...params).then(
      (result) => { clearTimeout(timer); resolve(typeof result === "string" ? result : null); },
      () => { clearTimeout(timer); resolve(null); },
    );
  });
}
