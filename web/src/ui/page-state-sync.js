// The page's saved state goes to the app (loadPageState, savePageState), which
// keeps it in the plugin's state with the DAW project. Saves wait until the
// page has been quiet for a moment, and an unchanged state is not sent again.
const LOAD_STATUSES = ["none", "restored", "restored_without_take", "damaged", "other_version"];

/**
 * `callNative(name, params, timeoutMs)` answers a native call or null (see
 * optional-call.js); `onRefused(answer)` hears a save the app refused.
 */
export function createPageStateSync({ callNative, delayMs = 1000, onRefused = () => {} }) {
  let timer = null;
  let lastSent = null;
  let available = true;
  let saving = Promise.resolve();

  async function save(makeText) {
    const text = makeText();
    if (!available || text === lastSent) return;
    const answer = await callNative("savePageState", [text], 5000);
    if (answer === null) { available = false; return; }   // an app without the function
    if (answer === "ok") lastSent = text;
    else onRefused(answer);
  }

  return {
    /**
     * What the app kept: `{ status, page }` with status one of its words, or
     * "unavailable" when it has no saved state to give (an older app, a browser).
     */
    async load() {
      const answer = await callNative("loadPageState", [], 3000);
      let value = null;
      try { value = answer === null ? null : JSON.parse(answer); } catch { /* not the app's answer */ }
      if (value === null || typeof value !== "object" || !LOAD_STATUSES.includes(value.status)) {
        available = answer !== null;
        return { status: "unavailable", page: null };
      }
      const page = typeof value.page === "string" ? value.page : null;
      if (page !== null) lastSent = page;
      return { status: value.status, page };
    },

    /** The state changed: `makeText()` gives its text when the page has been quiet for a moment. */
    changed(makeText) {
      clearTimeout(timer);
      timer = setTimeout(() => { saving = saving.then(() => save(makeText)).catch(() => {}); }, delayMs);
    },

    /** Resolves once the saves begun so far are answered (for tests). */
    settled: () => saving,
  };
}
