// The page as the harness's remote control: step n is a JSON list of native
// function names in /step<n>.txt, called in order; the answers are reported
// as "step<n>". The text of getRecordedAudio is uploaded instead (the
// harness reads the upload file) and reported by its length.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitForStep(n) {
  for (;;) {
    const response = await fetch(`/step${n}.txt`, { cache: "no-store" });
    if (response.ok) return JSON.parse(await response.text());
    await sleep(50);
  }
}

export default async function remote(call, report) {
  for (let n = 0; ; n++) {
    const answers = [];
    for (const name of await waitForStep(n)) {
      const answer = await call(name);
      if (name === "getRecordedAudio") {
        await fetch("/upload", { method: "POST", body: answer });
        answers.push(answer.length);
      } else {
        answers.push(answer);
      }
    }
    await report({ scenario: `step${n}`, results: answers });
  }
}
