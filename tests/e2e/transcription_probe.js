// Loaded by the transcription test before the real page's own module (the
// test adds it to its copy of the page). It turns the page's reports on, as
// "?report" does, and tells the test where things are: the test writes
// "N ID" into probe.txt and gets {event: "place", request: N, x, y, width,
// height} for the centre and size of element ID, scrolled into view, in the page's coordinates; "N
// pointer" asks for {event: "pointer", request: N, x, y} of the next
// mouse movement, which ties those coordinates to the screen's. An element
// already in view is not scrolled: the place then holds for the page as it
// opens (scrollX and scrollY tell). "N goto URL" opens URL in the window
// (the probe there carries on and does not take the same request again).
// "N text ID" answers {event: "text", request: N, text} with the element's text;
// "N choose ID VALUE" picks VALUE in the select ID and tells the page, as a
// choice from its list does. Every state the page hands the app to keep
// (savePageState) is reported as {event: "pageSaved", quantize, noteCount}:
// the quantize its notes were made with, and how many it keeps.
// A data-search attribute on the probe's
// tag adds to the page's query, e.g. client=... as a client page that lost
// its service opens the page.
"use strict";
{
  const query = new URLSearchParams(location.search);
  for (const [name, value] of new URLSearchParams(document.currentScript?.dataset.search ?? "")) query.set(name, value);
  query.set("report", "");
  history.replaceState(null, "", location.pathname + "?" + query);
}

(function () {
  const post = (body) => fetch("/report", { method: "POST", headers: { "Content-Type": "application/json" },
                                            body: JSON.stringify(body) }).catch(() => {});
  // Kept across a navigation, so that the page a "goto" opened does not go again.
  const seen = { get: () => sessionStorage.getItem("probe-last") ?? "", set: (t) => sessionStorage.setItem("probe-last", t) };

  function answer(text) {
    const [request, what, where, value] = text.split(" ");
    if (what === "text" || what === "choose") {
      const element = document.getElementById(where);
      if (!element) return post({ event: what, request, missing: where });
      if (what === "text") return post({ event: "text", request, text: element.textContent });
      element.value = value;
      element.dispatchEvent(new Event("input", { bubbles: true }));
      element.dispatchEvent(new Event("change", { bubbles: true }));
      return post({ event: "choose", request, value: element.value });
    }
    if (what === "goto") {
      location.href = where;
      return;
    }
    if (what === "pointer") {
      addEventListener("mousemove", (e) => post({ event: "pointer", request, x: e.clientX, y: e.clientY }), { once: true });
      return;
    }
    const element = document.getElementById(what);
    if (!element) return post({ event: "place", request, missing: what });
    const seen = element.getBoundingClientRect();
    if (seen.top < 0 || seen.left < 0 || seen.bottom > innerHeight || seen.right > innerWidth)
      element.scrollIntoView({ block: "center" });
    const box = element.getBoundingClientRect();
    post({ event: "place", request, x: box.left + box.width / 2, y: box.top + box.height / 2,
           width: box.width, height: box.height, disabled: Boolean(element.disabled), scrollX, scrollY });
  }

  // The page's state as it goes to the app, read before the app sees it.
  const backend = window.__JUCE__?.backend;
  if (typeof backend?.emitEvent === "function") {
    const emit = backend.emitEvent.bind(backend);
    backend.emitEvent = (id, object) => {
      if (id === "__juce__invoke" && object?.name === "savePageState") {
        try {
          const take = JSON.parse(object.params[0]).take;
          post({ event: "pageSaved", quantize: take?.options?.quantize ?? null, noteCount: take?.notes?.length ?? null });
        } catch {
          post({ event: "pageSaved", unreadable: true });
        }
      }
      return emit(id, object);
    };
  }

  async function poll() {
    try {
      const response = await fetch("probe.txt", { cache: "no-store" });
      const text = response.ok ? (await response.text()).trim() : "";
      if (text && text !== seen.get()) {
        seen.set(text);
        answer(text);
      }
    } catch {
      // the test has not asked yet
    }
    setTimeout(poll, 150);
  }
  poll();
})();
