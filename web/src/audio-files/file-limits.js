// What an audio file may be, and the messages a file that is not gets.
import { TranscriptionError } from "../transcription/transcription-error.js";

/** Longest file transcribed: an hour, and a second's slack for encoders that pad. */
export const MAX_FILE_SECONDS = 3601;

export const notAudio = () =>
  new TranscriptionError("not_audio", "This file is not audio the app can read: open a WAV, AIFF, FLAC, OGG Vorbis or MP3 file.");

export const damaged = (why) =>
  new TranscriptionError("damaged_file", `The audio file could not be read: ${why}.`);

export const truncated = () =>
  new TranscriptionError("damaged_file", "The audio file is cut short: its end is missing.");

export const unsupported = (what) =>
  new TranscriptionError("unsupported_file", `This audio file cannot be read: ${what}.`);

export const tooLong = (seconds) =>
  new TranscriptionError("too_long",
    `The audio file is too long (${Math.round(seconds / 60)} minutes): files of up to 60 minutes can be transcribed.`);

/** Throws tooLong when `frames` at `sampleRate` last more than the limit. */
export function checkLength(frames, sampleRate) {
  const seconds = frames / sampleRate;
  if (seconds > MAX_FILE_SECONDS) throw tooLong(seconds);
}
