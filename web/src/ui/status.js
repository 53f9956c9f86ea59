// The one status line (aria-live) every part of the page speaks through.
const statusLine = () => document.getElementById("status");

export function setStatus(text, isErrorText = false) {
  const status = statusLine();
  status.textContent = text;
  status.classList.toggle("error", isErrorText);
}

export const showError = (text) => setStatus(text, true);
