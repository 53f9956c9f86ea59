// mpg123 built to WebAssembly (the npm package mpg123-decoder), driven through
// the calls its own decode() makes but without the new arrays decode() returns
// for every piece: each piece of sound is handed over as a view of the
// decoder's own output buffer. An hour of MP3 otherwise leaves gigabytes of
// short-lived arrays behind, which the web view's collector lets pile up.
// The package's version is pinned: these are its internals.
import { MPEGDecoder } from "mpg123-decoder";

const NEED_MORE = -10;  // MPG123_NEED_MORE: feed the next bytes
/** Reads in a row that give no sound (a damaged stretch) after which the next bytes are fed. */
const MAX_ERRORS_IN_A_ROW = 16;

export class Mp3Decoder {
  constructor() {
    this.decoder = new MPEGDecoder();
    this.ready = this.decoder.ready;
  }

  /**
   * Decodes the next bytes of the stream; `take(left, right, count, sampleRate)`
   * gets each piece of sound as it comes: two views of `count` samples that
   * the next piece writes over.
   */
  decode(bytes, take) {
    const d = this.decoder;
    const wasm = d._common.wasm;
    for (let at = 0; at < bytes.length; at += d._input.len) {
      const chunk = bytes.subarray(at, at + d._input.len);
      d._input.buf.set(chunk);
      let error = wasm.mpeg_decoder_feed(d._decoder, d._input.ptr, chunk.length);
      if (error === NEED_MORE) continue;
      for (let errors = 0; errors < MAX_ERRORS_IN_A_ROW;) {
        d._samplesDecodedPtr.buf[0] = 0;
        error = wasm.mpeg_decoder_read(d._decoder, d._output.ptr, d._output.len,
                                       d._samplesDecodedPtr.ptr, d._sampleRatePtr.ptr, d._errorStringPtr.ptr);
        const count = d._samplesDecodedPtr.buf[0];
        if (count) {
          const out = d._output.buf;
          take(out.subarray(0, count), out.subarray(count, 2 * count), count, d._sampleRatePtr.buf[0]);
        }
        if (error === NEED_MORE) break;
        // A damaged frame: mpg123 skips to the next one it can read, as the package's decode() lets it.
        errors = count ? 0 : errors + 1;
      }
    }
  }

  /** Lets go of the decoder's WebAssembly memory. */
  free() {
    this.decoder.free();
  }
}
