// What the client page sees inside a plugin host: the plugin-case answers,
// then a short take recorded from the host's input and exported with the
// host's time over it; then a drag of a MIDI file out of the editor.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A Standard MIDI File: format 0, 96 ticks a quarter, middle C for a quarter note.
const ONE_NOTE_MIDI = "TVRoZAAAAAYAAAABAGBNVHJrAAAADACQPEBggDxAAP8vAA==";

export default async function run(which, call, report) {
  const r = {
    isStandalone: await call("isStandalone"),
    hasAudioInput: await call("hasAudioInput"),
    openAudioSettings: await call("openAudioSettings"),
    version: await call("version"),
    // The fallback page, from inside the plugin's bundle.
    fallback: await globalThis.fetchResource("/"),
    start: await call("startRecording"),
  };
  // The test moves the host's transport while the take is recorded.
  await report({ scenario: "plugin-recording", results: {} });
  await sleep(Number(which) * 1000);
  r.stop = await call("stopRecording");
  r.length = await call("getRecordingLength");
  r.audio = await call("getRecordedAudio");
  r.timing = await call("getTakeTiming");
  await report({ scenario: "plugin", results: r });
  await globalThis.dragScenario(["plugin take.mid"], () => ONE_NOTE_MIDI);
}
