// One entry to every audio file reader: the kind is told from the file's first
// bytes, and each reader takes the file's bytes in order and gives its sound
// as mono floats at the file's own rate.
import { CompressedFileReader } from "./compressed-file-reader.js";
import { FlacFileReader } from "./flac-file-reader.js";
import { detectFormat } from "./format-sniffing.js";
import { notAudio, unsupported } from "./file-limits.js";
import { PcmFileReader } from "./pcm-file-reader.js";

/** Bytes enough to tell the kind of any file we read. */
export const HEAD_BYTES = 64 * 1024;

/**
 * A reader for the file that begins with `head` and is `size` bytes long:
 * `await reader.push(bytes)` for each part in order from the start, then
 * `await reader.end()`; `emit(monoSamples, sampleRate)` gets its sound (the
 * array is reused once emit returns). Throws TranscriptionError 'not_audio'
 * or 'unsupported_file' when the file is not one it reads.
 */
export function openAudioFileReader(head, size, emit) {
  const kind = detectFormat(head);
  switch (kind) {
    case "wav":
    case "aiff": return new PcmFileReader(kind, emit);
    case "flac": return new FlacFileReader(emit);
    case "mp3":
    case "ogg-vorbis": return new CompressedFileReader(kind, size, emit);
    case "ogg": throw unsupported("it is an Ogg file but not Vorbis (Opus and others are not read)");
    default: throw notAudio();
  }
}

/** The kind of audio `head` begins, for messages and reports: "wav", "aiff", "flac", "mp3", "ogg-vorbis", or null. */
export { detectFormat };
