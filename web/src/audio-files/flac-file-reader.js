// FLAC files of any size read as the bytes arrive, with the take's own FLAC
// decoder: the metadata is walked (pictures and tags skipped unread) and the
// decoder is given a window of the frames that slides along the file. The
// decoder reads only between whole frames from its window, so a window that
// always holds a frame's worth past the read position is all it ever needs.
import { FlacDecoder } from "../transcription/flac-decoder.js";
import { TranscriptionError } from "../transcription/transcription-error.js";
import { checkLength, damaged, truncated } from "./file-limits.js";

/** Bytes kept ahead of the decoder when the stream does not say its largest frame. */
const UNKNOWN_FRAME_MARGIN = 2.5 * 1024 * 1024;

/** Reads a FLAC file given in order by `push`; `emit(monoSamples, sampleRate)` as the PCM reader's. */
export class FlacFileReader {
  constructor(emit) {
    this.emit = emit;
    this.held = new Uint8Array(0);
    this.stage = "magic"; // magic, block, skip, frames
    this.skipLeft = 0;
    this.streamInfo = null;
    this.decoder = null;
    this.margin = UNKNOWN_FRAME_MARGIN;
  }

  get sampleRate() { return this.decoder?.info.sampleRate ?? 0; }

  /** Frames the stream header says the file holds (0 when it does not say). */
  get expectedFrames() { return this.decoder?.info.totalSamples ?? 0; }

  push(bytes) {
    let data = this.held.length ? concat(this.held, bytes) : bytes;
    let at = 0;
    while (this.stage !== "frames") {
      if (this.stage === "skip") {
        const n = Math.min(this.skipLeft, data.length - at);
        this.skipLeft -= n;
        at += n;
        if (this.skipLeft > 0) break;
        this.stage = this.lastBlock ? "frames" : "block";
        continue;
      }
      const need = this.stage === "magic" ? 4 : 4 + (this.blockIsInfo ? 34 : 0);
      if (data.length - at < need) break;
      if (this.stage === "magic") {
        if (String.fromCharCode(...data.subarray(at, at + 4)) !== "fLaC") throw damaged("it is not a FLAC file");
        at += 4;
        this.stage = "block";
        continue;
      }
      this.readBlockHeader(data, at);
      if (this.blockIsInfo && data.length - at < 38) break;
      at += 4;
      if (this.blockIsInfo) {
        this.streamInfo = data.slice(at, at + 34);
        this.blockIsInfo = false;
        at += 34;
        this.skipLeft = this.blockLength - 34;
      } else {
        this.skipLeft = this.blockLength;
      }
      this.stage = "skip";
    }
    data = data.subarray(at);
    if (this.stage === "frames") {
      this.decodeWhileAhead(data);
    } else {
      this.held = data.slice();
    }
  }

  /** The file is over: decodes the rest; throws for a file cut short or damaged. */
  end() {
    if (this.stage !== "frames") throw this.streamInfo ? truncated() : damaged("it is not a FLAC file");
    if (!this.decoder) this.startDecoder(this.held);
    this.decodeFrames(() => true);
  }

  readBlockHeader(data, at) {
    const type = data[at] & 0x7f;
    this.lastBlock = (data[at] & 0x80) !== 0;
    this.blockLength = (data[at + 1] << 16) | (data[at + 2] << 8) | data[at + 3];
    this.blockIsInfo = this.streamInfo === null;
    if (this.blockIsInfo && (type !== 0 || this.blockLength < 34)) throw damaged("it is not a FLAC file");
  }

  /** Decodes the frames that lie wholly within the window, keeping a frame's worth back. */
  decodeWhileAhead(bytes) {
    if (!this.decoder) {
      this.startDecoder(concat(this.held, bytes));
    } else {
      const d = this.decoder;
      const unread = d.bytes.subarray(d.bitPos >>> 3);
      const window = concat(unread, bytes);
      // Frames end on whole bytes, and the decoder stands between frames here.
      d.bytes = window;
      d.bitPos = 0;
      d.bitLength = window.length * 8;
    }
    this.held = new Uint8Array(0);
    this.decodeFrames((d) => d.bitLength - d.bitPos >= this.margin * 8);
  }

  startDecoder(frames) {
    // The decoder takes a whole file: the stream info alone, then the frames so far.
    const head = new Uint8Array(42);
    head.set([0x66, 0x4c, 0x61, 0x43, 0x80, 0, 0, 34]);
    head.set(this.streamInfo, 8);
    this.decoder = translated(() => new FlacDecoder(concat(head, frames)));
    const { sampleRate, totalSamples } = this.decoder.info;
    const largestFrame = (this.streamInfo[7] << 16) | (this.streamInfo[8] << 8) | this.streamInfo[9];
    if (largestFrame > 0) this.margin = largestFrame + 16;
    if (totalSamples > 0) checkLength(totalSamples, sampleRate);
  }

  decodeFrames(mayGoOn) {
    const d = this.decoder;
    while (mayGoOn(d)) {
      const samples = translated(() => d.next());
      if (!samples) return;
      if (d.info.totalSamples === 0) checkLength(d.samplesDecoded, d.info.sampleRate);
      this.emit(samples, d.info.sampleRate);
    }
  }
}

/** The take decoder's errors, said of a file. */
function translated(work) {
  try {
    return work();
  } catch (error) {
    if (error instanceof TranscriptionError && error.code === "invalid_take") {
      const why = error.message.replace(/^The recording could not be read: /, "").replace(/\.$/, "");
      throw /only \d+ of its|cut short/.test(why) ? truncated() : damaged(why.replace("within the take", "within the file"));
    }
    throw error;
  }
}

function concat(a, b) {
  if (a.length === 0) return b;
  const joined = new Uint8Array(a.length + b.length);
  joined.set(a, 0);
  joined.set(b, a.length);
  return joined;
}
