// A form's field values by id, read and put back, for the page's saved state.
// Put back like a user's edit: the form's own listeners then show and use them.

/** `{ id: value }` of the form's fields that have an id. */
export function readFields(form) {
  const values = {};
  for (const field of Array.from(form?.elements ?? [])) if (field.id) values[field.id] = String(field.value);
  return values;
}

/**
 * Sets the fields named in `values` (checked: they come from outside) and tells
 * the form once. A select keeps its value when it has no option for the saved one.
 */
export function restoreFields(form, values) {
  let changed = false;
  for (const field of Array.from(form?.elements ?? [])) {
    const value = values?.[field.id];
    if (!field.id || typeof value !== "string" || field.type === "button" || field.type === "submit") continue;
    const before = field.value;
    field.value = value;
    if (field.tagName === "SELECT" && field.value !== value) field.value = before;
    changed ||= field.value !== before;
  }
  if (changed && typeof form.dispatchEvent === "function") form.dispatchEvent(new Event("change"));
  return changed;
}
