// The buttons and the velocity slider beside the piano roll for hand edits:
// the same edits as the roll's keys, for the mouse and for screen readers.
const $ = (id) => document.getElementById(id);

/** Wires Undo, Redo, Delete and Velocity to `editor` (editing/note-editor.js); call update() when it changes. */
export function setUpNoteEditTools({ editor }) {
  const velocity = $("note-velocity");
  const velocityText = $("note-velocity-value");

  $("undo").addEventListener("click", () => editor.undo());
  $("redo").addEventListener("click", () => editor.redo());
  $("delete-notes").addEventListener("click", () => editor.removeSelected());
  velocity.addEventListener("input", () => editor.setSelectedVelocity(Number(velocity.value)));

  return {
    update() {
      $("undo").disabled = !editor.canUndo;
      $("redo").disabled = !editor.canRedo;
      const selected = editor.selectionSize;
      $("delete-notes").disabled = selected === 0;
      velocity.disabled = selected === 0;
      const value = editor.selectionVelocity;
      if (value !== null) velocity.value = String(value);
      velocityText.textContent = value === null ? "–" : String(value);
      velocity.setAttribute("aria-valuetext", value === null ? "no notes selected"
        : `${value} for ${selected} ${selected === 1 ? "note" : "notes"}`);
    },
  };
}
