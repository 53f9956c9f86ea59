// The Info box (bridge greeting, version, device id, standalone, input),
// the audio settings button and the website link.
import { call } from "../bridge.js";
import { report } from "./report.js";
import { setStatus } from "./status.js";

const $ = (id) => document.getElementById(id);
const yesNo = (text) => (text === "true" ? "yes" : text === "false" ? "no" : text);

async function loadInfo(refused) {
  const names = ["sayHello", "version", "deviceId", "isStandalone", "hasAudioInput"];
  const [hello, version, device, standalone, input] =
    await Promise.all(names.map((n) => (n === "sayHello" ? call(n, "page") : call(n))));
  $("info-hello").textContent = hello;
  $("info-version").textContent = version;
  $("info-device").textContent = device || "(not available)";
  $("info-standalone").textContent = yesNo(standalone);
  $("info-input").textContent = yesNo(input);
  [hello, version, device, standalone, input].some(refused);
  report("info", { hello, version, device, standalone, input });
}

export function setUpInfo(refused) {
  $("settings").addEventListener("click", async () => {
    const result = await call("openAudioSettings");
    if (!refused(result)) setStatus("Audio settings opened.");
  });
  $("website").addEventListener("click", async (e) => {
    e.preventDefault(); // the app opens it in the user's browser instead
    const result = await call("openWebsite", e.currentTarget.href);
    if (!refused(result)) setStatus("Website opened in your browser.");
  });
  loadInfo(refused);
}
