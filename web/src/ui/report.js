// Tests open the page with ?report so it posts what it saw to the local server.
const reporting = typeof location !== "undefined" && new URLSearchParams(location.search).has("report");

export function report(event, data = {}) {
  if (!reporting) return;
  fetch("/report", { method: "POST", headers: { "Content-Type": "application/json" },
                     body: JSON.stringify({ event, ...data }) }).catch(() => {});
}
