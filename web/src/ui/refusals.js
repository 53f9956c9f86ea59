// Plain words for every refusal the app can answer with; the code itself is shown too.
import { isError } from "../bridge.js";

const REFUSALS = {
  error_forbidden_origin: "This page's address is not allowed to use the app",
  error_recording_unavailable: "Recording is unavailable: the audio buffer could not be allocated",
  error_not_standalone: "Audio settings belong to the host when running as a plugin",
  error_no_plugin_holder: "The audio settings could not be opened",
  error_invalid_url: "The app refused that web address",
  error_invalid_file_name: "The app refused the MIDI file name",
  error_invalid_midi_data: "The app refused the MIDI data",
  error_write_failed: "The app could not write the MIDI file",
  error_dialog_open: "A file dialog is already open",
  error_unreadable_file: "The app could not open that file",
};

export function describeRefusal(result) {
  return `${REFUSALS[result] ?? "The app refused the request"} (${result}).`;
}

/** Returns a checker that shows a refusal through `showError`; true when `result` was one. */
export function refusalChecker(showError) {
  return (result) => {
    if (!isError(result)) return false;
    showError(describeRefusal(result));
    return true;
  };
}
