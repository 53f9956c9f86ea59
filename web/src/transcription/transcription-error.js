// The one error type the transcription path throws for problems the user can
// act on. `code` lets the page pick its own wording or styling; `message` is
// already fit to show.

/** no_take | invalid_take | too_short | silent | clipping | take_changed | internal */
export class TranscriptionError extends Error {
  constructor(code, message) {
    super(message);
    this.name = 'TranscriptionError';
    this.code = code;
  }
}
