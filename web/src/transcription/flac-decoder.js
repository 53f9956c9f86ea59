// Decodes the take's FLAC bytes one frame at a time into buffers made once per
// take, so that a long take leaves no garbage behind while it is decoded: the
// model runs between frames, and a worker's collector that seldom runs then
// would let decoding's leftovers pile up. Every frame's CRC is checked, and the
// sample count in the stream header shows that a take came through whole.

import { TranscriptionError } from './transcription-error.js';

/** Largest block a FLAC frame may hold. */
const MAX_BLOCK_SIZE = 65536;
/** Highest channel count FLAC can describe. */
const MAX_CHANNELS = 8;
/** Sample rates by a frame header's rate code 1..11. */
const FRAME_RATES = [0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000];
/** Bits per sample by a frame header's size code; 0 means "as the stream header says", -1 is reserved. */
const FRAME_SAMPLE_BITS = [0, 8, 12, -1, 16, 20, 24, 32];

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
  if (bitsPerSample < 4) throw damaged('its sample size is not one FLAC allows');
  return { sampleRate, channels, bitsPerSample, totalSamples };
}

/**
 * Reads a FLAC file's frames in order. `next()` gives each frame's samples as
 * mono floats (channels mixed to their mean, full scale at ±1) in an array the
 * next call writes over. Throws TranscriptionError 'invalid_take' for bytes
 * that are not a whole, readable FLAC file; damage found late in the stream is
 * found when its frame is reached.
 */
export class FlacDecoder {
  constructor(bytes) {
    this.info = readStreamInfo(bytes);
    this.bytes = bytes;
    this.bitLength = bytes.length * 8;
    this.bitPos = 8 * firstFrameOffset(bytes);
    this.decodedSamples = 0;
    // Float64 holds the side channel of 32-bit audio (33 bits) and every prediction sum exactly.
    this.channels = Array.from({ length: this.info.channels }, () => new Float64Array(MAX_BLOCK_SIZE));
    this.mono = new Float32Array(MAX_BLOCK_SIZE);
    this.coefficients = new Float64Array(32);
  }

  /** Samples of the take at its own rate decoded so far. */
  get samplesDecoded() { return this.decodedSamples; }

  /**
   * The next frame's samples (a Float32Array view the next call reuses), or null
   * after the last frame, once the stream proved whole.
   */
  next() {
    const { totalSamples } = this.info;
    const atEnd = this.bitPos >= this.bitLength || (totalSamples > 0 && this.decodedSamples >= totalSamples);
    if (atEnd) {
      if (this.decodedSamples === 0) throw damaged('it holds no audio');
      if (totalSamples > 0 && this.decodedSamples !== totalSamples) {
        throw damaged(`only ${this.decodedSamples} of its ${totalSamples} samples are readable`);
      }
      return null;
    }
    const blockSize = this.readFrame();
    this.decodedSamples += blockSize;
    return this.mono.subarray(0, blockSize);
  }

  readFrame() {
    const start = this.bitPos >>> 3;
    const header = this.readFrameHeader();
    const { blockSize, assignment, bits } = header;
    const [first, second] = this.channels;
    for (let c = 0; c < this.channels.length; c++) {
      // The side channel carries one bit more than the samples.
      const isSide = (assignment === 8 && c === 1) || (assignment === 9 && c === 0) || (assignment === 10 && c === 1);
      this.readSubframe(this.channels[c], blockSize, bits + (isSide ? 1 : 0));
    }
    this.bitPos = (this.bitPos + 7) & ~7; // frames end on a whole byte
    const end = this.bitPos >>> 3;
    const crc = this.readBits(16);
    if (crc16(this.bytes, start, end) !== crc) throw damaged('part of it is damaged (a frame fails its check)');
    if (assignment === 8) {        // left, side
      for (let i = 0; i < blockSize; i++) second[i] = first[i] - second[i];
    } else if (assignment === 9) { // side, right
      for (let i = 0; i < blockSize; i++) first[i] += second[i];
    } else if (assignment === 10) { // mid, side
      for (let i = 0; i < blockSize; i++) {
        const side = second[i];
        const mid = first[i] * 2 + (side & 1);
        first[i] = (mid + side) / 2;
        second[i] = (mid - side) / 2;
      }
    }
    this.mixToMono(blockSize, bits);
    return blockSize;
  }

  readFrameHeader() {
    const start = this.bitPos >>> 3;
    if (this.readBits(15) !== 0x7ffc) throw damaged('part of it is damaged (a frame is not where it should be)');
    this.readBits(1); // fixed or variable block sizes: the samples are the same either way
    const sizeCode = this.readBits(4);
    const rateCode = this.readBits(4);
    const assignment = this.readBits(4);
    const bitsCode = this.readBits(3);
    if (this.readBits(1) !== 0 || sizeCode === 0 || rateCode === 15 || assignment > 10 || FRAME_SAMPLE_BITS[bitsCode] < 0) {
      throw damaged('part of it is damaged (a frame header is not one FLAC allows)');
    }
    this.skipCodedNumber();
    const blockSize = sizeCode === 1 ? 192
      : sizeCode <= 5 ? 576 << (sizeCode - 2)
      : sizeCode === 6 ? this.readBits(8) + 1
      : sizeCode === 7 ? this.readBits(16) + 1
      : 256 << (sizeCode - 8);
    const sampleRate = rateCode === 0 ? this.info.sampleRate
      : rateCode <= 11 ? FRAME_RATES[rateCode]
      : rateCode === 12 ? this.readBits(8) * 1000
      : rateCode === 13 ? this.readBits(16)
      : this.readBits(16) * 10;
    const headerEnd = this.bitPos >>> 3;
    if (crc8(this.bytes, start, headerEnd) !== this.readBits(8)) {
      throw damaged('part of it is damaged (a frame header fails its check)');
    }
    const channels = assignment < 8 ? assignment + 1 : 2;
    const bits = FRAME_SAMPLE_BITS[bitsCode] || this.info.bitsPerSample;
    if (sampleRate !== this.info.sampleRate) throw damaged('its sample rate changes within the take');
    if (channels !== this.info.channels || bits !== this.info.bitsPerSample) {
      throw damaged('its channels or sample size change within the take');
    }
    return { blockSize, assignment, bits };
  }

  /** The frame's number, coded like UTF-8 in one to seven bytes; not needed to decode it. */
  skipCodedNumber() {
    const lead = this.readBits(8);
    let more = 0;
    while (more < 7 && lead & (0x80 >> more)) more++;
    if (more === 1 || more === 7) throw damaged('part of it is damaged (a frame number is malformed)');
    for (let i = 1; i < more; i++) {
      if (this.readBits(2) !== 2) throw damaged('part of it is damaged (a frame number is malformed)');
      this.readBits(6);
    }
  }

  readSubframe(out, blockSize, bits) {
    if (this.readBits(1) !== 0) throw damaged('part of it is damaged (a subframe header is not one FLAC allows)');
    const type = this.readBits(6);
    const wasted = this.readBits(1) ? this.readUnary() + 1 : 0;
    if (wasted >= bits) throw damaged('part of it is damaged (a subframe header is not one FLAC allows)');
    const width = bits - wasted;
    if (type === 0) {
      out.fill(this.readSigned(width), 0, blockSize);
    } else if (type === 1) {
      for (let i = 0; i < blockSize; i++) out[i] = this.readSigned(width);
    } else if (type >= 8 && type <= 12) {
      this.readFixed(out, blockSize, width, type - 8);
    } else if (type >= 32) {
      this.readLpc(out, blockSize, width, type - 31);
    } else {
      throw damaged('part of it is damaged (a subframe type is not one FLAC allows)');
    }
    if (wasted > 0) {
      const scale = 2 ** wasted;
      for (let i = 0; i < blockSize; i++) out[i] *= scale;
    }
  }

  readFixed(out, blockSize, width, order) {
    this.readWarmUp(out, blockSize, width, order);
    this.readResidual(out, blockSize, order);
    switch (order) {
      case 1: for (let i = 1; i < blockSize; i++) out[i] += out[i - 1]; break;
      case 2: for (let i = 2; i < blockSize; i++) out[i] += 2 * out[i - 1] - out[i - 2]; break;
      case 3: for (let i = 3; i < blockSize; i++) out[i] += 3 * (out[i - 1] - out[i - 2]) + out[i - 3]; break;
      case 4: for (let i = 4; i < blockSize; i++) out[i] += 4 * (out[i - 1] + out[i - 3]) - 6 * out[i - 2] - out[i - 4]; break;
      default: break;
    }
  }

  readLpc(out, blockSize, width, order) {
    this.readWarmUp(out, blockSize, width, order);
    const precision = this.readBits(4) + 1;
    const shift = this.readSigned(5);
    if (precision === 16 || shift < 0) throw damaged('part of it is damaged (a predictor is not one FLAC allows)');
    const coefficients = this.coefficients;
    for (let j = 0; j < order; j++) coefficients[j] = this.readSigned(precision);
    this.readResidual(out, blockSize, order);
    const scale = 2 ** shift;
    for (let i = order; i < blockSize; i++) {
      let sum = 0;
      for (let j = 0; j < order; j++) sum += coefficients[j] * out[i - 1 - j];
      out[i] += Math.floor(sum / scale);
    }
  }

  readWarmUp(out, blockSize, width, order) {
    if (order > blockSize) throw damaged('part of it is damaged (a predictor is longer than its block)');
    for (let i = 0; i < order; i++) out[i] = this.readSigned(width);
  }

  /** The prediction residual, Rice coded in partitions, into out[order..blockSize). */
  readResidual(out, blockSize, order) {
    const method = this.readBits(2);
    if (method > 1) throw damaged('part of it is damaged (a residual coding is not one FLAC allows)');
    const parameterBits = method === 0 ? 4 : 5;
    const escape = method === 0 ? 15 : 31;
    const partitionOrder = this.readBits(4);
    const partitionSize = blockSize >>> partitionOrder;
    if (partitionSize << partitionOrder !== blockSize || partitionSize < order) {
      throw damaged('part of it is damaged (a residual does not fit its block)');
    }
    let i = order;
    for (let end = partitionSize; end <= blockSize; end += partitionSize) {
      const parameter = this.readBits(parameterBits);
      if (parameter === escape) {
        const width = this.readBits(5);
        for (; i < end; i++) out[i] = width ? this.readSigned(width) : 0;
        continue;
      }
      const scale = 2 ** parameter;
      for (; i < end; i++) {
        const folded = this.readUnary() * scale + this.readBits(parameter);
        out[i] = folded & 1 ? -(folded + 1) / 2 : folded / 2;
      }
    }
  }

  mixToMono(blockSize, bits) {
    const channels = this.channels;
    const first = channels[0];
    for (let c = 1; c < channels.length; c++) {
      const samples = channels[c];
      for (let i = 0; i < blockSize; i++) first[i] += samples[i];
    }
    const mono = this.mono;
    const divisor = 2 ** (bits - 1) * channels.length;
    for (let i = 0; i < blockSize; i++) mono[i] = first[i] / divisor;
  }

  /** `count` bits (up to 53) as an unsigned number, most significant first. */
  readBits(count) {
    let pos = this.bitPos;
    const end = pos + count;
    if (end > this.bitLength) throw damaged('it is cut short');
    const bytes = this.bytes;
    let value = 0;
    while (pos < end) {
      const used = pos & 7;
      const take = Math.min(8 - used, end - pos);
      value = value * (1 << take) + ((bytes[pos >>> 3] >>> (8 - used - take)) & ((1 << take) - 1));
      pos += take;
    }
    this.bitPos = pos;
    return value;
  }

  /** `count` bits as a two's complement number. */
  readSigned(count) {
    const value = this.readBits(count);
    return count > 0 && value >= 2 ** (count - 1) ? value - 2 ** count : value;
  }

  /** The number of zero bits before the next one bit, which is passed over. */
  readUnary() {
    const bytes = this.bytes;
    let pos = this.bitPos;
    let zeros = 0;
    for (;;) {
      if (pos >= this.bitLength) throw damaged('it is cut short');
      const used = pos & 7;
      const rest = (bytes[pos >>> 3] << used) & 0xff;
      if (rest === 0) {
        zeros += 8 - used;
        pos += 8 - used;
        continue;
      }
      const leading = Math.clz32(rest) - 24;
      this.bitPos = pos + leading + 1;
      return zeros + leading;
    }
  }
}

/** Byte offset of the first frame: past "fLaC" and every metadata block. */
function firstFrameOffset(bytes) {
  let at = 4;
  for (;;) {
    if (at + 4 > bytes.length) throw damaged('it is cut short');
    const last = bytes[at] & 0x80;
    at += 4 + ((bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]);
    if (last) return at;
  }
}

const CRC8_TABLE = crcTable(0x07, 8);
const CRC16_TABLE = crcTable(0x8005, 16);

function crcTable(polynomial, width) {
  const top = 1 << (width - 1);
  const mask = (1 << width) - 1;
  return Uint16Array.from({ length: 256 }, (_, byte) => {
    let crc = byte << (width - 8);
    for (let bit = 0; bit < 8; bit++) crc = crc & top ? ((crc << 1) ^ polynomial) & mask : (crc << 1) & mask;
    return crc;
  });
}

function crc8(bytes, start, end) {
  let crc = 0;
  for (let i = start; i < end; i++) crc = CRC8_TABLE[crc ^ bytes[i]];
  return crc;
}

function crc16(bytes, start, end) {
  let crc = 0;
  for (let i = start; i < end; i++) crc = ((crc << 8) & 0xffff) ^ CRC16_TABLE[(crc >>> 8) ^ bytes[i]];
  return crc;
}

/**
 * Decodes FLAC `bytes` to mono, yielding { sampleRate, samples } a frame at a
 * time, each piece a new array. Throws as FlacDecoder does.
 */
export function* decodeFlac(bytes) {
  const decoder = new FlacDecoder(bytes);
  for (let samples = decoder.next(); samples; samples = decoder.next()) {
    yield { sampleRate: decoder.info.sampleRate, samples: samples.slice() };
  }
}
