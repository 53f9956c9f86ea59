// The take's export text goes to the worker as bytes in a transferred buffer.
// Posting the string itself copies all of it on the page's thread in one go
// (over 50 ms for a 930 s take); export texts are ASCII (JSON around base64),
// one byte a character, so the bytes are written a slice at a time with the
// page's thread let go between slices, and the buffer moves without a copy.

/** Characters written between two let-gos of the page's thread. */
const SLICE_CHARS = 1 << 22;

/**
 * `{ bytes }` holding a long ASCII `text` (post it with `bytes.buffer` transferred),
 * or `{ text }` as it is for a short text or one that is not ASCII.
 */
export async function packText(text) {
  if (text.length <= SLICE_CHARS) return { text };
  const bytes = new Uint8Array(text.length);
  const encoder = new TextEncoder();
  for (let at = 0; at < text.length; at += SLICE_CHARS) {
    if (at > 0) await nextTask();
    const slice = text.slice(at, at + SLICE_CHARS);
    const { read, written } = encoder.encodeInto(slice, bytes.subarray(at));
    if (read !== slice.length || written !== slice.length) return { text }; // not ASCII after all
  }
  return { bytes };
}

/** The text of what `packText` made. */
export function unpackText({ text, bytes }) {
  return bytes ? new TextDecoder().decode(bytes) : text;
}

function nextTask() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}
