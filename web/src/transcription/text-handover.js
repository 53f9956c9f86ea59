// How the take's export text goes to the worker. Posting a long string copies
// all of it on the page's thread in one go (over 50 ms for a 930 s take), so a
// long text's base64 is decoded here into the FLAC bytes a slice at a time,
// with the page's thread let go between slices, and the bytes move to the
// worker in a transferred buffer: three quarters of the text's size, and never
// a second copy of the text on either side.
import { parseExportTextInSlices } from "./export-text.js";

/** Characters decoded between two let-gos of the page's thread. */
const SLICE_CHARS = 1 << 21;

/**
 * `{ flac }` (post it with `flac.buffer` transferred) for a long `text`, or
 * `{ text }` as it is for a short one, which the worker reads itself.
 * Rejects with TranscriptionError as parseExportText throws for a long text
 * that is not a take.
 */
export async function packText(text) {
  if (text.length <= SLICE_CHARS) return { text };
  return { flac: await parseExportTextInSlices(text, nextTask, SLICE_CHARS) };
}

function nextTask() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}
