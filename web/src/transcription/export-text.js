// Turns the app's export text, {"data":"<base64 FLAC>","mimeType":"audio/flac"},
// into the FLAC bytes. A long take makes this text tens of megabytes, so the
// base64 member is located by position and decoded straight into one byte
// array; only the short rest of the text goes through JSON.parse. The page
// decodes a long take a slice at a time, letting its thread go between slices.

import { TranscriptionError } from './transcription-error.js';

const FLAC_MIME_TYPE = 'audio/flac';
const DATA_KEY = '"data"';
const COLON = 0x3a;
const QUOTE = 0x22;
/** Space, tab, line feed, carriage return. */
const JSON_SPACES = [0x20, 0x09, 0x0a, 0x0d];

/** Value of each base64 character by its code, -1 for anything else. */
const BASE64_VALUES = (() => {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  const values = new Int8Array(128).fill(-1);
  for (let i = 0; i < alphabet.length; i++) values[alphabet.charCodeAt(i)] = i;
  return values;
})();

const invalid = (why) =>
  new TranscriptionError('invalid_take', `The recording could not be read: ${why}.`);

/**
 * FLAC bytes of the take in `text`, exactly as the app's getRecordedAudio returned it.
 * Throws TranscriptionError: 'no_take' for an empty text (nothing recorded),
 * 'invalid_take' for a refusal word ("error_...") or anything that is not a
 * well-formed export text.
 */
export function parseExportText(text) {
  const decoding = startDecoding(text);
  decoding.decodeUntil(decoding.fullEnd);
  return decoding.finish();
}

/**
 * As parseExportText, but the base64 is decoded `sliceChars` characters at a
 * time with `await letGo()` between slices; resolves to the FLAC bytes.
 */
export async function parseExportTextInSlices(text, letGo, sliceChars = 1 << 22) {
  const decoding = startDecoding(text);
  while (decoding.next < decoding.fullEnd) {
    decoding.decodeUntil(Math.min(decoding.fullEnd, decoding.next + sliceChars));
    if (decoding.next < decoding.fullEnd) await letGo();
  }
  return decoding.finish();
}

/** Checks everything but the base64 itself and readies its decoding. */
function startDecoding(text) {
  if (typeof text !== 'string') throw invalid('the app returned no text');
  if (text.length === 0) {
    throw new TranscriptionError('no_take', 'Nothing has been recorded yet. Record a take first.');
  }
  if (text.startsWith('error_')) {
    const word = text.length <= 64 ? text : `${text.slice(0, 64)}…`;
    throw new TranscriptionError('invalid_take', `The app could not hand over the recording (${word}).`);
  }

  const { start, end } = locateDataValue(text);
  const rest = parseRestOfText(text.slice(0, start) + text.slice(end));
  if (rest.mimeType !== FLAC_MIME_TYPE) throw invalid(`the audio is not FLAC (${String(rest.mimeType)})`);
  if (start === end) throw invalid('the app could not encode the take');
  return new Base64Decoding(text, start, end);
}

/** Index range of the data member's string value; not yet known to be a JSON key. */
function locateDataValue(text) {
  const key = text.indexOf(DATA_KEY);
  if (key < 0) throw invalid('the text holds no audio data');
  let i = skipSpace(text, key + DATA_KEY.length);
  if (text.charCodeAt(i) !== COLON) throw invalid('the text is not the expected JSON');
  i = skipSpace(text, i + 1);
  if (text.charCodeAt(i) !== QUOTE) throw invalid('the audio data is not a text');
  const start = i + 1;
  // Base64 holds no quotes or escapes, so the first quote closes the value;
  // a value that had escapes fails the character check later.
  const end = text.indexOf('"', start);
  if (end < 0) throw invalid('the text is cut short');
  return { start, end };
}

function skipSpace(text, i) {
  while (i < text.length && JSON_SPACES.includes(text.charCodeAt(i))) i++;
  return i;
}

/**
 * The text with the data value cut out must be exactly {"data":"","mimeType":...}.
 * This also proves the located "data" really was the object's own member.
 */
function parseRestOfText(rest) {
  let parsed;
  try {
    parsed = JSON.parse(rest);
  } catch {
    throw invalid('the text is not the expected JSON');
  }
  const keys = parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed) ? Object.keys(parsed) : [];
  if (keys.length !== 2 || parsed.data !== '' || !('mimeType' in parsed)) {
    throw invalid('the text is not the expected JSON');
  }
  return parsed;
}

/** Standard base64 in text[start, end) decoded into a new Uint8Array, in steps; "=" padding optional. */
class Base64Decoding {
  constructor(text, start, end) {
    let stop = end;
    if (stop - start >= 4 && (stop - start) % 4 === 0) {
      if (text.charCodeAt(stop - 1) === 61) stop--; // '='
      if (text.charCodeAt(stop - 1) === 61) stop--;
    }
    const length = stop - start;
    this.tail = length % 4;
    if (this.tail === 1) throw invalid('the audio data is cut short');
    this.text = text;
    this.bytes = new Uint8Array(Math.floor(length / 4) * 3 + (this.tail > 0 ? this.tail - 1 : 0));
    this.fullEnd = stop - this.tail; // where the whole groups of four end
    this.next = start;               // the next character to decode
    this.out = 0;
    this.bad = 0;
  }

  /** Decodes whole groups of four up to character `limit` (a group edge, or fullEnd). */
  decodeUntil(limit) {
    const { text, bytes } = this;
    let out = this.out;
    let bad = this.bad;
    let i = this.next;
    for (; i + 4 <= limit; i += 4) {
      const a = valueAt(text, i), b = valueAt(text, i + 1), c = valueAt(text, i + 2), d = valueAt(text, i + 3);
      bad |= a | b | c | d; // any -1 sets the sign bit
      const group = (a << 18) | (b << 12) | (c << 6) | d;
      bytes[out++] = group >> 16;
      bytes[out++] = group >> 8;
      bytes[out++] = group;
    }
    this.next = i;
    this.out = out;
    this.bad = bad;
  }

  /** Decodes the last, partial group; returns the bytes. */
  finish() {
    const { text, bytes, fullEnd, tail } = this;
    let bad = this.bad;
    if (tail > 0) {
      const a = valueAt(text, fullEnd), b = valueAt(text, fullEnd + 1), c = tail === 3 ? valueAt(text, fullEnd + 2) : 0;
      bad |= a | b | c;
      const group = (a << 18) | (b << 12) | (c << 6);
      bytes[this.out++] = group >> 16;
      if (tail === 3) bytes[this.out++] = group >> 8;
    }
    if (bad < 0) throw invalid('the audio data holds characters that are not base64');
    return bytes;
  }
}

function valueAt(text, i) {
  const code = text.charCodeAt(i);
  return code < 128 ? BASE64_VALUES[code] : -1;
}
