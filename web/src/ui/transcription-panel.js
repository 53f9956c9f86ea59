// The line above the piano roll: progress and Cancel while a take is being
// transcribed, a summary after. Its height never changes, so the page does
// not jump when transcription starts or ends.
const $ = (id) => document.getElementById(id);

export function createTranscriptionPanel({ onCancel }) {
  const bar = $("transcribe-progress");
  const text = $("transcribe-text");
  const cancel = $("cancel");
  cancel.addEventListener("click", onCancel);

  function show(busy, words) {
    const hadFocus = document.activeElement === cancel;
    bar.hidden = !busy;
    cancel.hidden = !busy;
    text.textContent = words;
    // Keep keyboard users somewhere useful when Cancel goes away under them.
    if (hadFocus && !busy) $("record").focus();
  }

  return {
    start(words = "Transcribing…") { bar.value = 0; bar.removeAttribute("aria-valuetext"); show(true, words); },
    progress(fraction) {
      const value = Math.min(1, Math.max(0, Number(fraction) || 0));
      bar.value = value;
      const percent = `${Math.floor(value * 100)} %`;
      bar.setAttribute("aria-valuetext", percent);
      text.textContent = `Transcribing… ${percent}`;
    },
    /** Not busy; `words` says what there is (a summary, or why there is nothing). */
    idle(words = "") { show(false, words); },
  };
}
