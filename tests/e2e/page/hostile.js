// Scenarios of a hostile or broken page, run by the client page when go.txt
// names this module. State that must survive a navigation lives in
// sessionStorage (per origin and tab).
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const FOREIGN = location.origin.replace("127.0.0.1", "localhost");

// Raw messages, posted as a page can post them, each followed by a proper call.
async function messages(call, report) {
  const invoke = (payload) => JSON.stringify({ eventId: "__juce__invoke", payload });
  const deep = (n) => "[".repeat(n) + "]".repeat(n);
  const raw = {
    deepArray: invoke({ name: "sayHello", params: [0], resultId: 900001 }).replace("[0]", deep(100000)),
    deepObject: '{"eventId":"__juce__invoke","payload":' + '{"a":'.repeat(100000) + "1" + "}".repeat(100000) + "}",
    notJson: "{{{{ not json",
    empty: "",
    loneSurrogates: invoke({ name: "sayHello", params: ["\ud800 \udfff"], resultId: 900002 }),
    rawSurrogate: '{"eventId":"__juce__invoke","payload":{"name":"sayHello","params":["\ud800"],"resultId":900003}}',
    unknownFunction: invoke({ name: "formatDisk", params: [], resultId: 900004 }),
    emptyName: invoke({ name: "", params: [], resultId: 900005 }),
    paramsNotArray: invoke({ name: "startRecording", params: 5, resultId: 900006 }),
    paramsObject: invoke({ name: "stopRecording", params: { a: 1 }, resultId: 900007 }),
    resultIdMissing: invoke({ name: "isRecording", params: [] }),
    resultIdText: invoke({ name: "isRecording", params: [], resultId: "x" }),
    resultIdHuge: invoke({ name: "isRecording", params: [], resultId: 1e308 }),
    noPayload: '{"eventId":"__juce__invoke"}',
    wrongEvent: '{"eventId":"","payload":null}',
    big: invoke({ name: "sayHello", params: ["x".repeat(64 << 20)], resultId: 900008 }),
  };
  const r = {};
  for (const [name, text] of Object.entries(raw)) {
    window.__JUCE__.postMessage(text);
    r[name] = await Promise.race([call("version"), sleep(20000).then(() => "no answer")]);
  }
  await report({ scenario: "messages", results: r });
}

// A foreign top-level page learns the key it is given; a foreign frame inside
// the client page later replays it.
async function replay(call, report) {
  if (!sessionStorage.getItem("replayStep")) {
    sessionStorage.setItem("replayStep", "stealing");
    location.href = FOREIGN + "/thief.html";
    return;
  }
  sessionStorage.removeItem("replayStep");
  const before = await call("isRecording");
  const frameDone = new Promise((resolve) => addEventListener("message", (e) => resolve(e.data), { once: true }));
  const frame = document.createElement("iframe");
  frame.src = FOREIGN + "/replay.html";
  document.body.appendChild(frame);
  const frameReport = await Promise.race([frameDone, sleep(15000).then(() => "frame timed out")]);
  await sleep(1500);
  await report({ scenario: "replay", results: { before, frameReport, isRecording: await call("isRecording"),
                                                 stillAnswers: await call("version") } });
}

// A foreign page starts a navigation back to the client page that stays
// pending for seconds, and calls meanwhile (see pending.html).
async function pendingNavigation(call, report) {
  if (!sessionStorage.getItem("pendingStep")) {
    sessionStorage.setItem("pendingStep", "away");
    location.href = FOREIGN + "/pending.html";
    return;
  }
  sessionStorage.removeItem("pendingStep");
  await report({ scenario: "pending", results: { isRecording: await call("isRecording") } });
}

// Records a little and reports the take's length once.
async function record(call, report, state) {
  await call("startRecording");
  await sleep(1500);
  await call("stopRecording");
  await report({ scenario: "recorded", results: await state() });
}

// Reports the recorder's state on every load of the page, and records nothing:
// a page loaded again after its web view died must find the take as it was.
async function alive(call, report, state) {
  for (let load = performance.timeOrigin;; await sleep(500))
    await report({ scenario: "alive", results: { load, ...(await state()) } });
}

async function nextScenario(current) {
  for (;;) {
    const response = await fetch("/go.txt", { cache: "no-store" });
    const text = response.ok ? (await response.text()).trim() : "";
    if (text.startsWith("hostile:") && text !== "hostile:" + current) return text.slice(8);
    await sleep(200);
  }
}

// Runs the scenario go.txt names, then the next one whenever go.txt changes.
export default async function run(which, call, report, state) {
  const scenarios = { messages, replay, pending: pendingNavigation, record, alive };
  for (;;) {
    if (!scenarios[which]) throw new Error("unknown hostile scenario " + which);
    await scenarios[which](call, report, state);
    which = await nextScenario(which);
  }
}
