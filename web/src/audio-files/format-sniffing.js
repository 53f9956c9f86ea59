// Which kind of audio a file holds, told by its first bytes, never by its name.

const ascii = (bytes, at, text) => {
  if (bytes.length < at + text.length) return false;
  for (let i = 0; i < text.length; i++) if (bytes[at + i] !== text.charCodeAt(i)) return false;
  return true;
};

/** Bytes an ID3v2 tag at the start takes (0 when there is none). */
export function id3Length(bytes) {
  if (!ascii(bytes, 0, "ID3") || bytes.length < 10) return 0;
  const size = ((bytes[6] & 0x7f) << 21) | ((bytes[7] & 0x7f) << 14) | ((bytes[8] & 0x7f) << 7) | (bytes[9] & 0x7f);
  return 10 + size + (bytes[5] & 0x10 ? 10 : 0);
}

const MPEG_BITRATES = { // kbit/s by version group and layer, index 1..14
  "1-1": [32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
  "1-2": [32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
  "1-3": [32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
  "2-1": [32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
  "2-2": [8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
};
const MPEG_RATES = { 3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000] };

/** The length in bytes of the MPEG audio frame whose header is at `at`, or 0 when there is none. */
export function mpegFrameLength(bytes, at) {
  if (at + 4 > bytes.length || bytes[at] !== 0xff || (bytes[at + 1] & 0xe0) !== 0xe0) return 0;
  const version = (bytes[at + 1] >> 3) & 3;  // 3: MPEG 1, 2: MPEG 2, 0: MPEG 2.5
  const layer = 4 - ((bytes[at + 1] >> 1) & 3); // 1, 2 or 3 (4 is reserved)
  const bitrateIndex = bytes[at + 2] >> 4;
  const rateIndex = (bytes[at + 2] >> 2) & 3;
  if (version === 1 || layer === 4 || bitrateIndex === 0 || bitrateIndex === 15 || rateIndex === 3) return 0;
  const table = version === 3 ? `1-${layer}` : layer === 1 ? "2-1" : "2-2";
  const bitrate = MPEG_BITRATES[table][bitrateIndex - 1] * 1000;
  const rate = MPEG_RATES[version][rateIndex];
  const padding = (bytes[at + 2] >> 1) & 1;
  if (layer === 1) return (Math.floor(12 * bitrate / rate) + padding) * 4;
  const samples = layer === 3 && version !== 3 ? 576 : 1152;
  return Math.floor(samples / 8 * bitrate / rate) + padding;
}

/**
 * "wav", "aiff", "flac", "ogg-vorbis", "ogg" (another codec in Ogg), "mp3", or
 * null for bytes that begin like none of them.
 */
export function detectFormat(head) {
  if ((ascii(head, 0, "RIFF") || ascii(head, 0, "RF64")) && ascii(head, 8, "WAVE")) return "wav";
  if (ascii(head, 0, "FORM") && (ascii(head, 8, "AIFF") || ascii(head, 8, "AIFC"))) return "aiff";
  if (ascii(head, 0, "fLaC")) return "flac";
  if (ascii(head, 0, "OggS")) return ascii(head, 29, "vorbis") ? "ogg-vorbis" : "ogg";
  const start = id3Length(head);
  if (start > 0 && ascii(head, start, "fLaC")) return "flac";
  // Two frame headers in a row: one alone is too easily found in other bytes.
  const first = mpegFrameLength(head, start);
  if (first > 0) {
    const second = start + first;
    if (second + 4 > head.length || mpegFrameLength(head, second) > 0) return "mp3";
  }
  return start > 0 && start >= head.length ? "mp3" : null;
}
