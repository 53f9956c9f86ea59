// While a take is recorded, hands the take so far to the transcriber every few
// seconds, so that after Stop only its last seconds are left for the model and
// the notes are there moments later.
import { call } from "../bridge.js";

const FEED_EVERY_MS = 4000;
// Each look at the take exports all of it again, so a long take is fed only up
// to here; the rest is transcribed after Stop.
const LONGEST_FED_SECONDS = 240;

/**
 * Starts feeding a new `LiveTranscription` (the transcriber's class, passed in so
 * that the page has one transcriber); `stop()` hands it over (null if it failed),
 * `cancel()` drops it.
 */
export function startLiveFeed(LiveTranscription) {
  const live = new LiveTranscription();
  let ended = false;
  let failed = false;
  let timer = null;

  async function feed() {
    if (ended) return;
    const text = await call("getRecordedAudio");
    if (ended) return;
    let seconds = 0;
    if (text !== "" && !text.startsWith("error_")) {
      try {
        seconds = await live.add(text);
      } catch {
        failed = true; // the take is transcribed whole after Stop instead
        return;
      }
    }
    if (!ended && seconds < LONGEST_FED_SECONDS) timer = setTimeout(feed, FEED_EVERY_MS);
  }
  timer = setTimeout(feed, FEED_EVERY_MS);

  const end = () => { ended = true; clearTimeout(timer); };
  return {
    stop() {
      end();
      if (!failed) return live;
      live.cancel();
      return null;
    },
    cancel() {
      end();
      live.cancel();
    },
  };
}
