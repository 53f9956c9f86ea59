// The page the app carries is also where a client page that lost its service
// sends the user (with ?client=<its address>): say so, and offer the way back.

/** The address to go back to, if the page was opened with a usable ?client=. */
export function clientToReturnTo(search) {
  const client = new URLSearchParams(search).get("client");
  if (!client) return null;
  try {
    const url = new URL(client);
    return url.protocol === "https:" || url.protocol === "http:" ? url.href : null;
  } catch {
    return null;
  }
}

/** Shows the notice when there is a client page to return to. */
export function setUpServiceNotice(document, location) {
  const client = clientToReturnTo(location.search);
  if (!client) return;
  document.getElementById("service-notice").hidden = false;
  document.getElementById("retry").addEventListener("click", () => location.assign(client));
}
