// WAV (RIFF and RF64 headers; 8, 16, 24 and 32-bit whole numbers, 32 and 64-bit
// floats, the extensible format) and AIFF/AIFC (whole numbers either way round,
// 32 and 64-bit floats), read as the bytes arrive: the header's chunks are
// walked, anything but the format and the sound skipped unread, and the sound
// mixed to mono a run of frames at a time into one reused array.
import { checkLength, damaged, truncated, unsupported } from "./file-limits.js";

const FORMAT_PCM = 1;
const FORMAT_FLOAT = 3;
const FORMAT_EXTENSIBLE = 0xfffe;
/** A format chunk larger than this is not one. */
const MAX_FORMAT_BYTES = 4096;
/** Frames mixed per run. */
const RUN_FRAMES = 16384;

const text = (bytes, at) => String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);

/** An 80-bit IEEE extended number (AIFF's sample rate). */
function extended(view, at) {
  const exponent = view.getUint16(at) & 0x7fff;
  const mantissa = view.getUint32(at + 2) * 2 ** 32 + view.getUint32(at + 6);
  return exponent === 0 && mantissa === 0 ? 0 : mantissa * 2 ** (exponent - 16383 - 63);
}

/**
 * Reads a WAV (`kind` "wav") or AIFF ("aiff") file given in order by `push`;
 * `emit(monoSamples, sampleRate)` gets the sound as it is read (the array is
 * reused after the call). `end()` says the file is over.
 */
export class PcmFileReader {
  constructor(kind, emit) {
    this.wav = kind === "wav";
    this.emit = emit;
    this.held = new Uint8Array(0); // bytes not yet used: at most a header part or a partial frame
    this.stage = "file";           // file, chunk, format, sound-offset, sound, done
    this.skipLeft = 0;
    this.soundLeft = 0;
    this.format = null;            // { channels, sampleRate, bytesPerSample, float, littleEndian, frameBytes }
    this.formatChunk = "";
    this.formatBytes = 0;
    this.dataSize64 = null;        // RF64: the sound's real size, from its ds64 chunk
    this.framesRead = 0;
    this.mono = new Float32Array(RUN_FRAMES);
  }

  /** Frames the file says it holds, once its sound began (0 when it does not say). */
  get expectedFrames() {
    return this.format && this.soundSize > 0 ? Math.floor(this.soundSize / this.format.frameBytes) : 0;
  }

  /** Sample rate once the format was read, else 0. */
  get sampleRate() { return this.format?.sampleRate ?? 0; }

  push(bytes) {
    this.bytes = this.held.length ? concat(this.held, bytes) : bytes;
    this.at = 0;
    while (this.stage !== "done" && this.step()) { /* each step uses some bytes */ }
    this.held = this.stage === "done" ? new Uint8Array(0) : this.bytes.slice(this.at);
    this.bytes = null;
  }

  /** The file is over: throws when it ended before its sound did, or held none. */
  end() {
    const f = this.format;
    if (this.stage === "sound" && this.soundLeft !== Infinity && this.soundLeft >= f.frameBytes) throw truncated();
    if (this.framesRead > 0) return;
    if (f) throw damaged("it holds no sound");
    throw this.stage === "file" ? damaged("it is too short to be audio") : truncated();
  }

  /** Reads one part of the file; false when more bytes are needed. */
  step() {
    const available = this.bytes.length - this.at;
    if (this.skipLeft > 0) {
      const n = Math.min(this.skipLeft, available);
      this.skipLeft -= n;
      this.at += n;
      return n > 0;
    }
    if (this.stage === "sound") return this.readSound(available);
    const need = this.stage === "file" ? 12 : this.stage === "format" ? this.formatBytes : 8;
    if (available < need) return false;
    const part = this.bytes.subarray(this.at, this.at + need);
    this.at += need;
    this.readHeaderPart(part, new DataView(part.buffer, part.byteOffset, need));
    return true;
  }

  readHeaderPart(part, view) {
    if (this.stage === "file") {
      this.stage = "chunk";
      return;
    }
    if (this.stage === "format") {
      if (this.formatChunk === "ds64") this.dataSize64 = view.getUint32(8, true) + view.getUint32(12, true) * 2 ** 32;
      else this.format = this.wav ? wavFormat(view) : aiffFormat(view);
      this.stage = "chunk";
      return;
    }
    if (this.stage === "sound-offset") {
      // SSND: the offset of the first frame and a block size, then the frames.
      this.skipLeft = view.getUint32(0, false);
      this.soundLeft -= 8 + this.skipLeft;
      this.stage = "sound";
      return;
    }
    const id = text(part, 0);
    const size = view.getUint32(4, this.wav);
    const padded = size + (size & 1);
    if (id === (this.wav ? "data" : "SSND")) {
      if (!this.format) throw unsupported("its sound comes before its format");
      this.startSound(this.wav && this.dataSize64 !== null ? this.dataSize64 : size);
    } else if (id === (this.wav ? "fmt " : "COMM") || (this.wav && id === "ds64")) {
      if (size < (this.wav ? 16 : 18) || size > MAX_FORMAT_BYTES) throw damaged("its format is not one it could be");
      this.stage = "format";
      this.formatChunk = id;
      this.formatBytes = padded;
    } else {
      this.skipLeft = padded; // anything else (tags, markers, a cue list) is not needed
    }
  }

  startSound(size) {
    const f = this.format;
    // A size of 0 or 0xffffffff is a writer that did not know it (a stream): read to the end.
    const unknown = size === 0 || size === 0xffffffff;
    this.soundLeft = unknown ? Infinity : size;
    this.soundSize = unknown ? 0 : size;
    if (!unknown) checkLength(Math.floor(size / f.frameBytes), f.sampleRate);
    this.stage = this.wav ? "sound" : "sound-offset";
  }

  /** Mixes the whole frames at hand; false when more bytes are needed. */
  readSound(available) {
    const f = this.format;
    const frames = Math.min(RUN_FRAMES, Math.floor(Math.min(available, this.soundLeft) / f.frameBytes));
    if (frames === 0) {
      if (this.soundLeft < f.frameBytes) this.stage = "done"; // whatever follows the sound is not needed
      return false;
    }
    mixFrames(new DataView(this.bytes.buffer, this.bytes.byteOffset + this.at, frames * f.frameBytes), frames, f, this.mono, this.wav);
    this.framesRead += frames;
    this.at += frames * f.frameBytes;
    this.soundLeft -= frames * f.frameBytes;
    if (this.soundLeft === Infinity) checkLength(this.framesRead, f.sampleRate);
    this.emit(this.mono.subarray(0, frames), f.sampleRate);
    if (this.soundLeft < f.frameBytes) this.stage = "done";
    return true;
  }
}

function wavFormat(view) {
  let tag = view.getUint16(0, true);
  const channels = view.getUint16(2, true);
  const sampleRate = view.getUint32(4, true);
  const blockAlign = view.getUint16(12, true);
  const bits = view.getUint16(14, true);
  if (tag === FORMAT_EXTENSIBLE) {
    if (view.byteLength < 40) throw damaged("its format is not one it could be");
    tag = view.getUint16(24, true); // the sub-format's first two bytes name PCM or float
  }
  if (tag !== FORMAT_PCM && tag !== FORMAT_FLOAT) throw unsupported("it holds compressed WAV sound (only PCM and float WAV files are read)");
  return checkedFormat({ channels, sampleRate, bits, float: tag === FORMAT_FLOAT, littleEndian: true, frameBytes: blockAlign });
}

function aiffFormat(view) {
  const channels = view.getInt16(0, false);
  const bits = view.getInt16(6, false);
  const sampleRate = extended(view, 8);
  let float = false;
  let littleEndian = false;
  if (view.byteLength >= 22) {
    const compression = String.fromCharCode(view.getUint8(18), view.getUint8(19), view.getUint8(20), view.getUint8(21));
    if (compression === "sowt") littleEndian = true;
    else if (compression === "fl32" || compression === "FL32") float = true;
    else if (compression === "fl64" || compression === "FL64") float = true;
    else if (compression !== "NONE" && compression !== "twos" && compression !== "in24" && compression !== "in32") {
      throw unsupported(`it holds compressed AIFF sound (${compression.trim()})`);
    }
    if (float) return checkedFormat({ channels, sampleRate, bits: compression.toLowerCase() === "fl64" ? 64 : 32, float, littleEndian, frameBytes: channels * (compression.toLowerCase() === "fl64" ? 8 : 4) });
  }
  return checkedFormat({ channels, sampleRate, bits, float, littleEndian, frameBytes: channels * Math.ceil(bits / 8) });
}

function checkedFormat(f) {
  const bytesPerSample = Math.ceil(f.bits / 8);
  const sizes = f.float ? [4, 8] : [1, 2, 3, 4];
  if (f.channels < 1 || f.channels > 64) throw damaged("its channel count is not one it could be");
  if (!(f.sampleRate >= 1000 && f.sampleRate <= 768000)) throw damaged("its sample rate is not one it could be");
  if (!sizes.includes(bytesPerSample) || f.frameBytes < f.channels * bytesPerSample) throw unsupported(`${f.bits}-bit ${f.float ? "float" : ""} sound is not read`.replace("  ", " "));
  return { ...f, bytesPerSample };
}

/** Mixes `frames` frames to their channels' mean, full scale at ±1. */
function mixFrames(view, frames, f, out, wav) {
  const { channels, bytesPerSample, frameBytes, littleEndian: le, float } = f;
  const scale = 1 / channels;
  for (let i = 0; i < frames; i++) {
    let sum = 0;
    let at = i * frameBytes;
    for (let c = 0; c < channels; c++, at += bytesPerSample) {
      if (float) sum += bytesPerSample === 4 ? view.getFloat32(at, le) : view.getFloat64(at, le);
      else if (bytesPerSample === 2) sum += view.getInt16(at, le) / 32768;
      else if (bytesPerSample === 3) {
        const b0 = view.getUint8(at), b1 = view.getUint8(at + 1), b2 = view.getUint8(at + 2);
        const v = le ? (b2 << 16) | (b1 << 8) | b0 : (b0 << 16) | (b1 << 8) | b2;
        sum += ((v << 8) >> 8) / 8388608;
      } else if (bytesPerSample === 4) sum += view.getInt32(at, le) / 2147483648;
      else sum += wav ? (view.getUint8(at) - 128) / 128 : view.getInt8(at) / 128; // 8-bit WAV is unsigned
    }
    out[i] = sum * scale;
  }
}

function concat(a, b) {
  const joined = new Uint8Array(a.length + b.length);
  joined.set(a, 0);
  joined.set(b, a.length);
  return joined;
}
