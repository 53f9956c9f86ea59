// MP3 and OGG Vorbis files, decoded as the bytes arrive by mpg123 and libvorbis
// compiled to WebAssembly (the npm packages mpg123-decoder and
// @wasm-audio-decoders/ogg-vorbis, bundled; nothing is fetched). The bytes go in
// small pieces, so each piece's decoded sound stays a few seconds long, and the
// sound is mixed to mono in one reused array.
import { OggVorbisDecoder } from "@wasm-audio-decoders/ogg-vorbis";
import { Mp3Decoder } from "./mp3-decoder.js";
import { MAX_FILE_SECONDS, checkLength, damaged, tooLong } from "./file-limits.js";

/** Bytes handed to the decoder at once: a few seconds of sound. */
const PIECE_BYTES = 64 * 1024;
/** Bytes read before the file's length is judged from how much sound they gave. */
const BYTES_BEFORE_ESTIMATE = 512 * 1024;

/**
 * Reads an MP3 (`kind` "mp3") or OGG Vorbis ("ogg-vorbis") file of `size` bytes
 * given in order by `push` (which returns a promise); `emit(monoSamples, sampleRate)`.
 */
export class CompressedFileReader {
  constructor(kind, size, emit) {
    this.kind = kind;
    this.size = size;
    this.emit = emit;
    this.decoder = kind === "mp3" ? new Mp3Decoder() : new OggVorbisDecoder();
    this.bytesIn = 0;
    this.frames = 0;
    this.rate = 0;
    this.mono = new Float32Array(0);
  }

  get sampleRate() { return this.rate; }

  /** Frames the file will hold, judged from its first part (a little over, for files whose rate varies). */
  get expectedFrames() { return this.judged ? Math.ceil(this.estimatedFrames * 1.03) : 0; }

  async push(bytes) {
    await this.decoder.ready;
    for (let at = 0; at < bytes.length; at += PIECE_BYTES) {
      const piece = bytes.subarray(at, at + PIECE_BYTES);
      this.bytesIn += piece.length;
      if (this.decoder instanceof Mp3Decoder) {
        this.decoder.decode(piece, (left, right, count, rate) => this.take([left, right], count, rate));
      } else {
        const { channelData, samplesDecoded, sampleRate } = await this.decoder.decode(piece);
        this.take(channelData, samplesDecoded, sampleRate);
      }
      this.judgeLength();
    }
  }

  /** The file is over; throws when it gave no sound at all. */
  async end() {
    try {
      await this.decoder.ready;
      if (this.decoder.flush) {
        const { channelData, samplesDecoded, sampleRate } = await this.decoder.flush();
        this.take(channelData, samplesDecoded, sampleRate);
      }
      if (this.frames === 0) throw damaged(`no ${this.kind === "mp3" ? "MP3" : "Vorbis"} sound in it could be decoded`);
    } finally {
      this.free();
    }
  }

  /** Lets go of the decoder's WebAssembly memory. */
  free() {
    this.decoder?.free();
    this.decoder = null;
  }

  /** Mixes `samplesDecoded` samples of each of `channelData` to mono and emits them. */
  take(channelData, samplesDecoded, sampleRate) {
    if (!samplesDecoded) return;
    if (this.rate && sampleRate !== this.rate) throw damaged("its sample rate changes within the file");
    this.rate = sampleRate;
    if (this.mono.length < samplesDecoded) this.mono = new Float32Array(samplesDecoded);
    const out = this.mono;
    const channels = channelData.length;
    out.set(channelData[0].subarray(0, samplesDecoded));
    for (let c = 1; c < channels; c++) {
      const data = channelData[c];
      for (let i = 0; i < samplesDecoded; i++) out[i] += data[i];
    }
    if (channels > 1) for (let i = 0; i < samplesDecoded; i++) out[i] /= channels;
    this.frames += samplesDecoded;
    checkLength(this.frames, sampleRate);
    this.emit(out.subarray(0, samplesDecoded), sampleRate);
  }

  /** A file whose first part already shows it lasts far beyond the limit is refused then, not an hour later. */
  judgeLength() {
    if (this.judged || this.bytesIn < BYTES_BEFORE_ESTIMATE || !this.frames) return;
    this.judged = true;
    const seconds = (this.frames / this.rate) * (this.size / this.bytesIn);
    this.estimatedFrames = seconds * this.rate;
    if (seconds > MAX_FILE_SECONDS * 1.1) throw tooLong(seconds);
  }
}
