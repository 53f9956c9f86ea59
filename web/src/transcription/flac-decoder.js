// Decodes the take's FLAC bytes to mono float samples a piece at a time, so a
// long take never exists whole as floats. The decoder skips frames it cannot
// read without saying so; the frame count in the stream header is what shows
// that a take came through whole.

import { FLACDecoder } from '@wasm-audio-decoders/flac';

import { TranscriptionError } from './transcription-error.js';

/** FLAC bytes handed to the decoder at a time. */
const DEFAULT_SLICE_BYTES = 1 << 20;
/** Zero bytes fed after the stream so the parser lets go of a very short last frame. */
const TRAILING_ZEROS = 16;

const damaged = (why) =>
  new TranscriptionError('invalid_take', `The recording could not be read: ${why}.`);

/**
 * The stream header of a FLAC file: { sampleRate, channels, bitsPerSample, totalSamples }
 * (totalSamples 0 when the encoder did not know it). Throws TranscriptionError
 * 'invalid_take' when the bytes do not begin like a FLAC file.
 */
export function readStreamInfo(bytes) {
  // "fLaC", then the first metadata block, which is always the 34-byte stream info.
  const isFlac = bytes.length >= 42 && bytes[0] === 0x66 && bytes[1] === 0x4c && bytes[2] === 0x61 && bytes[3] === 0x43;
  const blockType = bytes[4] & 0x7f;
  const blockLength = (bytes[5] << 16) | (bytes[6] << 8) | bytes[7];
  if (!isFlac || blockType !== 0 || blockLength !== 34) throw damaged('it is not a FLAC file');

  const info = bytes.subarray(8, 42);
  const sampleRate = (info[10] << 12) | (info[11] << 4) | (info[12] >> 4);
  const channels = ((info[12] >> 1) & 0x07) + 1;
  const bitsPerSample = (((info[12] & 0x01) << 4) | (info[13] >> 4)) + 1;
  // 36 bits: the top 4 in byte 13, then four whole bytes.
  const totalSamples = (info[13] & 0x0f) * 2 ** 32 + ((info[14] << 24) >>> 0) + (info[15] << 16) + (info[16] << 8) + info[17];
  if (sampleRate === 0) throw damaged('its sample rate is missing');
  return { sampleRate, channels, bitsPerSample, totalSamples };
}

/**
 * Decodes FLAC `bytes` (a Uint8Array) to mono.
 * Yields { sampleRate, samples: Float32Array } pieces in order; several channels
 * are mixed to their mean. Pieces hold a few hundred thousand samples at most
 * for the default `sliceBytes`. Throws TranscriptionError 'invalid_take' for
 * bytes that are not a whole, readable FLAC file; for damage found late in the
 * stream that happens after the pieces before it were yielded.
 * Stopping the iteration early frees the decoder.
 */
export async function* decodeFlac(bytes, { sliceBytes = DEFAULT_SLICE_BYTES } = {}) {
  const info = readStreamInfo(bytes);
  const decoder = new FLACDecoder();
  let decodedSamples = 0;

  const toPiece = (decoded) => {
    if (decoded.errors.length > 0) throw damaged(`part of it is damaged (${decoded.errors[0].message})`);
    if (decoded.samplesDecoded === 0) return null;
    if (decoded.sampleRate !== info.sampleRate) throw damaged('its sample rate changes within the take');
    decodedSamples += decoded.samplesDecoded;
    return { sampleRate: info.sampleRate, samples: mixToMono(decoded.channelData, decoded.samplesDecoded) };
  };

  try {
    await decoder.ready;
    for (let offset = 0; offset < bytes.length; offset += sliceBytes) {
      const piece = toPiece(await decoder.decode(bytes.subarray(offset, offset + sliceBytes)));
      if (piece) yield piece;
    }
    // The parser keeps the last frame back until it can read past it; a frame
    // of digital silence is so short that flush() alone would drop it.
    const past = toPiece(await decoder.decode(new Uint8Array(TRAILING_ZEROS)));
    if (past) yield past;
    const last = toPiece(await decoder.flush());
    if (last) yield last;
  } finally {
    decoder.free();
  }

  if (decodedSamples === 0) throw damaged('it holds no audio');
  if (info.totalSamples > 0 && decodedSamples !== info.totalSamples) {
    throw damaged(`only ${decodedSamples} of its ${info.totalSamples} samples are readable`);
  }
}

/** The mean of the channels, written over the first channel's array (the decoder's own copy). */
function mixToMono(channelData, length) {
  const mono = channelData[0].subarray(0, length);
  const count = channelData.length;
  if (count === 1) return mono;
  for (let i = 0; i < length; i++) {
    let sum = 0;
    for (let c = 0; c < count; c++) sum += channelData[c][i];
    mono[i] = sum / count;
  }
  return mono;
}
