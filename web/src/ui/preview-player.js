// Plays the take and the notes together so they can be checked by ear: the
// take from an AudioBuffer, the notes on a small synthesizer (two detuned
// oscillators per note with an ADSR envelope, bent as the MIDI file bends
// them). Notes are scheduled a little ahead in small batches, so a take with
// thousands of notes never has more than a handful of nodes alive.
import { EMPTY_TABLE } from "./note-table.js";
import { DEFAULT_ADSR, NoteCursor, bendSteps, envelopePoints } from "./synth-schedule.js";

const LOOKAHEAD_SECONDS = 0.3;
const SCHEDULE_EVERY_MS = 50;
const START_DELAY_SECONDS = 0.06;   // room for the first batch before the first note is due
const MAX_VOICES = 48;
const NOTE_PEAK_GAIN = 0.22;
const DETUNE_CENTS = 7;
const RESUME_TIMEOUT_MS = 3000;
const FILL_SLICE_SAMPLES = 1 << 20;   // a few milliseconds of the page's thread each

const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

export function createPreviewPlayer({ onPosition, onEnded }) {
  let audioContext = null;
  let takeAudio = null;       // { sampleRate, samples } (16-bit or float) until the buffer holds them
  let takeSeconds = 0;
  let takeBuffer = null;
  let filling = null;         // { audio, done } while the take's buffer is being filled
  let table = EMPTY_TABLE;     // with `bends` beside it: null or { times, values } per note
  let bendRange = 2;
  let mix = 0.5;
  let buses = null;           // { take, notes } gain nodes
  let playback = null;        // state of the current run, null when stopped
  let request = 0;            // each play() and stop() bumps it: a play still starting sees it was overtaken

  function ensureContext() {
    if (audioContext) return;
    audioContext = new AudioContext({ latencyHint: "interactive" });
    const take = audioContext.createGain();
    const notes = audioContext.createGain();
    // One shared filter and limiter for all voices: cheap, and softens the raw oscillators.
    const tone = audioContext.createBiquadFilter();
    tone.type = "lowpass";
    tone.frequency.value = 3200;
    const limiter = audioContext.createDynamicsCompressor();
    notes.connect(tone).connect(limiter).connect(audioContext.destination);
    take.connect(audioContext.destination);
    buses = { take, notes };
    applyMix();
  }

  // Without a sound output (or the permission to play) resume() may never settle.
  async function startContext() {
    let timer;
    const timeout = new Promise((resolve) => { timer = setTimeout(resolve, RESUME_TIMEOUT_MS); });
    await Promise.race([audioContext.resume(), timeout]).finally(() => clearTimeout(timer));
    if (audioContext.state !== "running") throw new Error("no sound output is available");
  }

  function applyMix() {
    if (!buses) return;
    // Equal-power crossfade: the middle keeps both at the same loudness.
    buses.take.gain.value = Math.cos((mix * Math.PI) / 2);
    buses.notes.gain.value = Math.sin((mix * Math.PI) / 2);
  }

  // The take's buffer is filled a slice at a time, each in a task of its own,
  // so the first Play of a long take (tens of millions of samples) never holds
  // the page's thread. One fill at a time: a Play meanwhile waits for it.
  function buildTakeBuffer() {
    if (takeBuffer || !takeAudio?.samples.length) return Promise.resolve();
    if (filling?.audio !== takeAudio) filling = { audio: takeAudio, done: fillTakeBuffer(takeAudio) };
    return filling.done;
  }

  async function fillTakeBuffer(audio) {
    const { samples, sampleRate } = audio;
    const buffer = audioContext.createBuffer(1, samples.length, sampleRate);
    if (samples instanceof Int16Array) {
      // Written straight into the buffer's own channel, with no float copy on the way.
      const channel = buffer.getChannelData(0);
      for (let from = 0; from < samples.length; from += FILL_SLICE_SAMPLES) {
        if (from > 0) {
          await nextTask();
          if (takeAudio !== audio) return;   // another take, or none, meanwhile
        }
        const to = Math.min(samples.length, from + FILL_SLICE_SAMPLES);
        for (let i = from; i < to; i++) channel[i] = samples[i] / 32767;
      }
    } else {
      buffer.copyToChannel(samples, 0);
    }
    if (takeAudio !== audio) return;
    takeBuffer = buffer;
    filling = null;
    takeAudio = null;   // a long take is 80 MB as floats: keep one copy, the buffer's
  }

  let notesEnd = 0;
  const positionOf = (run) => run.offset + (audioContext.currentTime - run.contextStart);

  function startVoice(run, index) {
    const now = audioContext.currentTime;
    run.voices = run.voices.filter((voice) => voice.end > now);
    if (run.voices.length >= MAX_VOICES) return;
    const noteStart = Math.max(table.start[index], run.offset);
    const when = run.contextStart + (noteStart - run.offset);
    const until = run.contextStart + (table.end[index] - run.offset);
    const peak = NOTE_PEAK_GAIN * table.velocity[index] ** 1.5;
    const points = envelopePoints(when, until, peak, DEFAULT_ADSR);

    const gain = audioContext.createGain();
    gain.gain.setValueAtTime(0, when);
    for (const { time, value } of points.slice(1)) gain.gain.linearRampToValueAtTime(value, time);
    gain.connect(buses.notes);
    const stopAt = points[points.length - 1].time + 0.02;
    const steps = bendSteps(table.pitch[index], table.bends?.[index], bendRange, table.start[index], table.end[index]);
    const first = steps.findLastIndex((step) => step.time <= noteStart);
    const oscillators = [-DETUNE_CENTS, DETUNE_CENTS].map((detune) => {
      const oscillator = audioContext.createOscillator();
      oscillator.type = "sawtooth";
      // A note played from its middle starts at the frequency it is bent to there.
      oscillator.frequency.setValueAtTime(steps[first].frequency, when);
      for (let i = first + 1; i < steps.length; i++) {
        oscillator.frequency.setValueAtTime(steps[i].frequency, run.contextStart + (steps[i].time - run.offset));
      }
      oscillator.detune.value = detune;
      oscillator.connect(gain);
      oscillator.start(when);
      oscillator.stop(stopAt);
      return oscillator;
    });
    oscillators[0].onended = () => gain.disconnect();
    run.voices.push({ end: stopAt, gain, oscillators });
  }

  function schedule(run) {
    if (playback !== run) return;
    const position = positionOf(run);
    for (const index of run.cursor.takeUntil(position + LOOKAHEAD_SECONDS)) startVoice(run, index);
    if (position >= run.length) { stop(); onEnded(); }
  }

  function followPosition(run) {
    if (playback !== run) return;
    onPosition(Math.min(run.length, positionOf(run)));
    requestAnimationFrame(() => followPosition(run));
  }

  /** Starts playing from `offset` seconds into the take. */
  async function play(offset = 0) {
    stop();
    const thisRequest = ++request;
    ensureContext();
    await startContext();
    if (thisRequest !== request) return;   // stopped, or played again, while the output started
    await buildTakeBuffer();
    if (thisRequest !== request) return;   // stopped, played again or another take while it filled
    const length = Math.max(takeSeconds, notesEnd);
    const from = Math.min(Math.max(0, offset), length);
    const run = { offset: from, length, contextStart: audioContext.currentTime + START_DELAY_SECONDS,
                  cursor: new NoteCursor(table), voices: [], source: null, timer: 0 };
    run.cursor.seek(from);
    if (takeBuffer && from < takeBuffer.duration) {
      run.source = audioContext.createBufferSource();
      run.source.buffer = takeBuffer;
      run.source.connect(buses.take);
      run.source.start(run.contextStart, from);
    }
    playback = run;
    schedule(run);
    run.timer = setInterval(() => schedule(run), SCHEDULE_EVERY_MS);
    followPosition(run);
  }

  function stop() {
    request++;
    const run = playback;
    if (!run) return;
    playback = null;
    clearInterval(run.timer);
    run.source?.stop();
    const now = audioContext.currentTime;
    for (const voice of run.voices) {
      // A short fade instead of a click.
      voice.gain.gain.cancelScheduledValues(now);
      voice.gain.gain.setTargetAtTime(0, now, 0.01);
      for (const oscillator of voice.oscillators) {
        try { oscillator.stop(now + 0.05); } catch { /* not started yet: stop() was already set */ }
      }
    }
    onPosition(null);
  }

  return {
    get playing() { return playback !== null; },
    play,
    stop,
    setTake(audio) {
      stop();
      takeAudio = audio;
      takeBuffer = null;
      filling = null;
      takeSeconds = audio.samples.length / audio.sampleRate;
    },
    /** The notes to play (a note table, with `bends` beside it for bent notes), bent by up to `range` semitones. */
    setNotes(noteTable, { bendRange: range = 2 } = {}) {
      const position = playback && positionOf(playback);
      table = noteTable;
      bendRange = range;
      notesEnd = table.end.reduce((a, b) => Math.max(a, b), 0);
      if (playback) play(position).catch(() => onPosition(null));   // go on with the new notes from where playback is
    },
    /** 0 = only the take, 1 = only the notes. */
    setMix(fraction) { mix = Math.min(1, Math.max(0, fraction)); applyMix(); },
    forget() { stop(); takeAudio = null; takeBuffer = null; filling = null; takeSeconds = 0; table = EMPTY_TABLE; notesEnd = 0; },
  };
}
