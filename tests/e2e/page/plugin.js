// What the client page sees inside a plugin host: the plugin-case answers,
// then a short take recorded from the host's input and exported.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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
  await sleep(Number(which) * 1000);
  r.stop = await call("stopRecording");
  r.length = await call("getRecordingLength");
  r.audio = await call("getRecordedAudio");
  await report({ scenario: "plugin", results: r });
}
