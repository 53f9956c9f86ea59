// The "Tempo and bars" controls: whether the notes follow the host's tempo and
// bars or the user's own (typed in the tempo field, or tapped), the time
// signature, and how strongly Quantize pulls notes onto the grid. Also shows
// what the host reported and where the MIDI file starts on the DAW's timeline.
import { describeFileStart } from "../transcription/host-time.js";

const $ = (id) => document.getElementById(id);

/** Taps further apart than this start a new count. */
const TAP_RESET_MS = 2000;
const TAPS_KEPT = 8;

/**
 * The tempo (bpm, 20..300) of the taps at `times` (milliseconds, in order), from
 * the taps since the last pause, or null until there are two.
 */
export function tempoFromTaps(times) {
  let first = times.length - 1;
  while (first > 0 && times[first] - times[first - 1] <= TAP_RESET_MS && times.length - first < TAPS_KEPT) first--;
  const count = times.length - first;
  if (count < 2) return null;
  const beat = (times[times.length - 1] - times[first]) / (count - 1);
  return beat > 0 ? Math.min(300, Math.max(20, 60000 / beat)) : null;
}

/**
 * What the host reported for the take, for people: its tempo and time signature
 * where the transport first rolled, and whether they changed or the transport
 * stopped or jumped after that (a transport started after Record is neither).
 */
export function describeHostTime(timing) {
  const events = timing?.host ? timing.events : [];
  const timed = events.filter((e) => e.bpm !== null && e.ppq !== null);
  const placed = timed.find((e) => e.playing) ?? timed[0];
  if (!placed) return timing?.host ? "The host gave no tempo for this take: the notes use yours." : "No host: the notes use your tempo and time signature.";
  const signature = placed.numerator && placed.denominator ? `, ${placed.numerator}/${placed.denominator}` : "";
  const sameMetre = (a, b) => a.bpm === b.bpm && a.numerator === b.numerator && a.denominator === b.denominator;
  const metreChanged = timed.some((e) => !sameMetre(e, placed));
  // Events come only with a change: a later one in the same metre is a stop or a jump.
  const firstRolling = events.findIndex((e) => e.playing);
  const moved = firstRolling >= 0 && events.slice(firstRolling + 1).some((e, i) => !e.playing || sameMetre(e, events[firstRolling + i]));
  const changes = metreChanged ? " (the tempo or time signature changes during the take)"
    : moved ? " (the transport stopped or jumped during the take)" : "";
  return `The host: ${Math.round(placed.bpm * 100) / 100} BPM${signature}${changes}.`;
}

/**
 * Wires the controls; `onChange()` runs on every edit. `tempoField` is the
 * tempo input the note controls read, which a tap sets.
 */
export function setUpTimingControls({ onChange, tempoField = $("tempo") }) {
  const useHost = $("use-host-time");
  const numerator = $("time-numerator");
  const denominator = $("time-denominator");
  const strength = $("quantize-strength");
  let hostHasTime = false;
  let taps = [];

  const showStrength = () => {
    const text = `${Math.round(Number(strength.value))} %`;
    $("quantize-strength-value").textContent = text;
    strength.setAttribute("aria-valuetext", text);
  };
  const edited = () => { showStrength(); onChange(); };
  for (const field of [useHost, numerator, denominator, strength]) {
    field.addEventListener("input", edited);
    field.addEventListener("change", edited);
  }
  $("tap-tempo").addEventListener("click", () => {
    const now = performance.now();
    taps = [...taps, now].slice(-TAPS_KEPT * 2);
    const tempo = tempoFromTaps(taps);
    if (tempo === null) return;
    tempoField.value = String(Math.round(tempo));
    if (hostHasTime) useHost.checked = false;   // a tapped tempo is the user's, not the host's
    edited();
  });
  showStrength();

  const read = () => {
    const upper = Math.round(Number(numerator.value));
    return {
      useHostTime: useHost.checked !== false,
      numerator: upper >= 1 && upper <= 64 ? upper : 4,
      denominator: [1, 2, 4, 8, 16, 32].includes(Number(denominator.value)) ? Number(denominator.value) : 4,
      quantizeStrength: Math.min(100, Math.max(0, Number(strength.value) || 0)) / 100,
    };
  };

  return {
    /** The options these controls add to the note controls'. */
    options: read,

    /** Shows what the host reported for the take (parsed timing, or null). */
    showTiming(timing) {
      hostHasTime = Boolean(timing?.host && timing.events.some((e) => e.bpm !== null && e.ppq !== null));
      $("host-time").textContent = describeHostTime(timing);
      useHost.disabled = !hostHasTime;
    },

    /** Shows where the file starts (host-time.js's fileStart), or nothing. */
    showFileStart(start) {
      $("file-start").textContent = start ? describeFileStart(start) : "";
    },

    /** The fields' values, as the page's saved state keeps them. */
    values: () => ({ ...read(), useHostTime: useHost.checked !== false }),

    /** Puts saved values back (checked first: they come from outside). */
    restore(values) {
      if (values === null || typeof values !== "object") return;
      if (typeof values.useHostTime === "boolean") useHost.checked = values.useHostTime;
      if (Number.isInteger(values.numerator) && values.numerator >= 1 && values.numerator <= 64) numerator.value = String(values.numerator);
      if ([1, 2, 4, 8, 16, 32].includes(values.denominator)) denominator.value = String(values.denominator);
      if (Number.isFinite(values.quantizeStrength)) strength.value = String(Math.round(Math.min(1, Math.max(0, values.quantizeStrength)) * 100));
      showStrength();
    },
  };
}
