// The take as the app exports it: the text {"data":"<base64>","mimeType":"audio/flac"}.
// Only the "Save take as .flac" link needs the bytes; the transcriber reads the text itself.

const OPENING = '{"data":"';
const MIME_MEMBER = '","mimeType":"';

/** { base64, mimeType } of an export text; a take of 90 MB is sliced, not parsed. */
export function splitExportText(text) {
  const mimeAt = text.lastIndexOf(MIME_MEMBER);
  if (text.startsWith(OPENING) && mimeAt > 0 && text.endsWith('"}')) {
    return { base64: text.slice(OPENING.length, mimeAt), mimeType: text.slice(mimeAt + MIME_MEMBER.length, -2) };
  }
  const { data, mimeType } = JSON.parse(text);   // any other member order or spacing
  return { base64: String(data), mimeType: String(mimeType || "audio/flac") };
}

// Decoding through fetch() keeps a large take off the main thread's JS loop;
// the sliced atob path is only for engines whose fetch refuses data: URLs.
export async function base64ToBlob(base64, type) {
  try {
    return await (await fetch(`data:${type};base64,${base64}`)).blob();
  } catch {
    const parts = [];
    const slice = 1 << 20; // multiple of 4, so each slice decodes on its own
    for (let i = 0; i < base64.length; i += slice) {
      const binary = atob(base64.slice(i, i + slice));
      const bytes = new Uint8Array(binary.length);
      for (let j = 0; j < binary.length; j++) bytes[j] = binary.charCodeAt(j);
      parts.push(bytes);
    }
    return new Blob(parts, { type });
  }
}

export function formatBytes(n) {
  if (n >= 1 << 20) return `${(n / (1 << 20)).toFixed(1)} MB`;
  if (n >= 1 << 10) return `${(n / (1 << 10)).toFixed(1)} kB`;
  return `${n} bytes`;
}
