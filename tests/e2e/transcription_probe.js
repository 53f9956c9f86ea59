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
    const [request, what, where] = text.split(" ");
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
