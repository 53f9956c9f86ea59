// Takes that sound like a microphone in a room, of our own: tunes written
// here as code, rendered with FluidSynth through several of Debian's General
// MIDI sound fonts, then given a room (sox's reverb), a level (low, usual or
// hot), mains hum and a noise floor, and saved as the application exports a
// take: mono 16-bit at the device's rate (44.1 or 48 kHz).
//
// The noise is the only random part and comes from a seed, so two renders
// with different seeds differ only in their noise.
//
//   import { ROOM_TUNES, renderRoomTake } from "./room_takes.mjs";
//   const take = renderRoomTake(ROOM_TUNES[0], folder, { noiseSeed: 1 });
//   // { name, wav, rate, seconds, notes: [[pitch, onset, offset]] }
//
// Needs fluidsynth, sox, fluid-soundfont-gm, timgm6mb-soundfont and
// musescore-general-soundfont.
import { execFileSync } from "node:child_process";
import { readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export const SOUND_FONTS = {
  fluid: "/usr/share/sounds/sf2/FluidR3_GM.sf2",
  timgm: "/usr/share/sounds/sf2/TimGM6mb.sf2",
  musescore: "/usr/share/sounds/sf3/MuseScore_General.sf3",
};

// General MIDI programs, 0-based.
const GM = {
  piano: 0, epiano: 4, marimba: 12, steelGuitar: 25, fingerBass: 33, cello: 42,
  voiceOohs: 53, trumpet: 56, altoSax: 65, clarinet: 71, flute: 73,
};

// sox reverb: reverberance %, HF damping %, room scale %, stereo depth %, pre-delay ms.
const ROOMS = {
  small: ["reverb", "30", "60", "35", "50", "5"],
  medium: ["reverb", "50", "50", "70", "60", "15"],
  large: ["reverb", "70", "40", "100", "80", "25"],
};

const LEAD_IN = 0.6;   // seconds of room before the first note
const TAIL = 1.2;      // seconds after the last note ends

const NOTE_NAMES = { C: 0, D: 2, E: 4, F: 5, G: 7, A: 9, B: 11 };

/** "C4" is 60, "F#2" 42, "Bb4" 70. */
function midiPitch(name) {
  let pitch = NOTE_NAMES[name[0]];
  let rest = name.slice(1);
  while (rest[0] === "#" || rest[0] === "b") { pitch += rest[0] === "#" ? 1 : -1; rest = rest.slice(1); }
  return pitch + 12 * (Number(rest) + 1);
}

/**
 * Notes of "PITCH:BEATS" tokens in a row ("r:BEATS" rests, "C4+E4+G4:2" a chord);
 * each sounds for `sounding` of its length. `strum` seconds between a chord's notes, low first.
 */
function line(text, bpm, { sounding = 0.9, velocity = 90, accent = 12, strum = 0, start = 0, repeat = 1 } = {}) {
  const beat = 60 / bpm;
  const notes = [];
  let at = start;
  for (let r = 0; r < repeat; r++) {
    let count = 0;
    for (const token of text.trim().split(/\s+/)) {
      const [names, beats] = token.split(":");
      const length = Number(beats) * beat;
      if (names !== "r") {
        const loud = count % 4 === 0 ? accent : 0;
        names.split("+").forEach((name, i) => {
          const onset = at + i * strum;
          notes.push({ pitch: midiPitch(name), onset, offset: at + length * sounding, velocity: Math.min(127, velocity + loud - 4 * i) });
        });
        count++;
      }
      at += length;
    }
  }
  return notes;
}

/** Notes spread in time by `seconds`, for a second part. */
const shifted = (notes, seconds) => notes.map((n) => ({ ...n, onset: n.onset + seconds, offset: n.offset + seconds }));

// Each tune: a program on one channel (bends apply to the whole channel, so bent parts are melodies),
// its notes, and how the take is made: sound font, rate, room, level (peak dBFS), hum and noise (dBFS).
// `bends`: "vibrato" (from 0.25 s into each note, ±`depth` semitones at `rate` Hz) and/or
// "scoops" (every other note slides up into its pitch from a semitone below over `scoop` s).
// `pedal`: [down, up] seconds while the sustain pedal is held.
export const ROOM_TUNES = [
  {
    name: "sung_vibrato", program: GM.voiceOohs, font: "musescore", rate: 44100, room: "medium", peak: -9,
    noise: -62, hum: null, bends: { vibrato: { depth: 0.35, rate: 5.5 }, scoop: 0.12 },
    notes: line("E4:1 G4:1 A4:2  B4:1 A4:.5 G4:.5 E4:2  D4:1 E4:1 G4:1.5 A4:.5  E4:3 r:1 " +
                "G4:1 A4:1 B4:1 D5:1  E5:2 D5:1 B4:1  A4:1 B4:.5 A4:.5 G4:1 E4:1  E4:3 r:1", 84, { sounding: 0.95 }),
  },
  {
    name: "alto_sax", program: GM.altoSax, font: "timgm", rate: 48000, room: "small", peak: -6,
    noise: -58, hum: null, bends: { vibrato: { depth: 0.15, rate: 5 }, scoop: 0.08 },
    notes: line("D4:.5 F4:.5 A4:1 G4:.5 F4:.5 D4:1  C4:.5 D4:.5 F4:1 G4:2  A4:.5 C5:.5 D5:1 C5:.5 A4:.5 G4:1  F4:3 r:1 " +
                "D5:.5 C5:.5 A4:1 G4:.5 A4:.5 F4:1  G4:.5 F4:.5 D4:1 C4:1 D4:1  F4:.5 G4:.5 A4:1 G4:1 F4:1  D4:3 r:1", 104, { sounding: 0.92 }),
  },
  {
    name: "staccato_mallets", program: GM.marimba, font: "musescore", rate: 48000, room: "medium", peak: -8,
    noise: -60, hum: null,
    notes: line("C5:.5 E5:.5 G5:.5 C6:.5 B5:.5 G5:.5 D5:.5 G5:.5  A5:.5 F5:.5 C5:.5 F5:.5 E5:.5 C5:.5 G4:.5 C5:.5 " +
                "D5:.25 E5:.25 F5:.25 G5:.25 A5:.5 G5:.5 F5:.25 E5:.25 D5:.25 C5:.25 B4:.5 G4:.5 " +
                "C5:.25 C5:.25 E5:.25 E5:.25 G5:.25 G5:.25 C6:.5 r:.5 G5:.25 E5:.25 C5:1", 126, { sounding: 0.3, repeat: 2 }),
  },
  {
    name: "cello_hum", program: GM.cello, font: "timgm", rate: 44100, room: "small", peak: -10,
    noise: -64, hum: { hz: 50, level: -42 }, bends: { vibrato: { depth: 0.2, rate: 5 } },
    notes: line("C3:2 G3:1 F3:1  E3:1.5 D3:.5 C3:2  A2:1 C3:1 F3:1 E3:1  D3:4 " +
                "G3:1 A3:1 B3:1 C4:1  D4:2 B3:1 G3:1  A3:1 G3:1 F3:1 D3:1  C3:4", 76, { sounding: 0.95 }),
  },
  {
    name: "pedal_piano", program: GM.piano, font: "musescore", rate: 48000, room: "large", peak: -6,
    noise: -66, hum: null,
    // Broken chords under the pedal, changed with each bar: up to six notes sound at once.
    notes: line("C3:.5 G3:.5 C4:.5 E4:.5 G4:.5 C5:.5 G4:.5 E4:.5  A2:.5 E3:.5 A3:.5 C4:.5 E4:.5 A4:.5 E4:.5 C4:.5 " +
                "F2:.5 C3:.5 F3:.5 A3:.5 C4:.5 F4:.5 C4:.5 A3:.5  G2:.5 D3:.5 G3:.5 B3:.5 D4:.5 G4:.5 D4:.5 B3:.5", 96,
                { sounding: 0.5, repeat: 2 }),
    pedalEveryBeats: { bpm: 96, beats: 4, bars: 8 },
  },
  {
    name: "strummed_guitar", program: GM.steelGuitar, font: "timgm", rate: 44100, room: "small", peak: -5,
    noise: -60, hum: null,
    notes: line("E2+B2+E3+G#3+B3+E4:1 E2+B2+E3+G#3+B3+E4:.5 E2+B2+E3+G#3+B3+E4:.5 A2+E3+A3+C#4+E4:2 " +
                "D3+A3+D4+F#4:1 D3+A3+D4+F#4:1 A2+E3+A3+C#4+E4:2  E2+B2+E3+G#3+B3+E4:1 B2+F#3+B3+D#4+F#4:1 E2+B2+E3+G#3+B3+E4:2",
                92, { sounding: 0.95, strum: 0.018, repeat: 2 }),
  },
  {
    name: "quiet_epiano", program: GM.epiano, font: "musescore", rate: 48000, room: "medium", peak: -30,
    noise: -70, hum: null,
    notes: [
      ...line("A4:1 C5:1 E5:1 D5:1  C5:1.5 B4:.5 A4:2  G4:1 B4:1 D5:1 C5:1  B4:4 " +
              "A4:1 C5:1 E5:1 G5:1  F5:1.5 E5:.5 D5:2  C5:1 B4:1 G#4:1 B4:1  A4:4", 88, { sounding: 0.85, velocity: 70 }),
      ...line("A2+E3:4 F2+C3:4 G2+D3:4 E2+B2:4 A2+E3:4 D2+A2:4 E2+B2:4 A2+E3:4", 88, { sounding: 0.9, velocity: 60 }),
    ],
  },
  {
    name: "finger_bass", program: GM.fingerBass, font: "musescore", rate: 44100, room: "small", peak: -7,
    noise: -60, hum: { hz: 60, level: -48 },
    notes: line("A1:1 A1:.5 C2:.5 E2:1 A2:1  G1:1 G1:.5 B1:.5 D2:1 G2:1  F1:1 A1:1 C2:1 F2:1  E1:2 G#1:1 B1:1 " +
                "A1:.5 E2:.5 A2:.5 E2:.5 D2:1 C2:1  B1:1 D2:1 E2:2", 104, { sounding: 0.85, repeat: 2 }),
  },
  {
    name: "hot_trumpet", program: GM.trumpet, font: "fluid", rate: 48000, room: "small", peak: -0.3,
    noise: -56, hum: null, bends: { scoop: 0.06 },
    notes: line("C5:.5 C5:.5 G4:.5 E4:.5 G4:1 C5:1  D5:.5 C5:.5 B4:.5 A4:.5 G4:2  E5:.5 D5:.5 C5:.5 D5:.5 E5:1 G5:1  F5:1 D5:1 C5:2", 112,
                { sounding: 0.8, repeat: 2 }),
  },
  {
    name: "clarinet_slides", program: GM.clarinet, font: "timgm", rate: 48000, room: "medium", peak: -12,
    noise: -62, hum: null, bends: { vibrato: { depth: 0.1, rate: 4.5 }, scoop: 0.15 },
    notes: line("G4:1 Bb4:1 D5:1 C5:.5 Bb4:.5  A4:2 F4:2  G4:.5 A4:.5 Bb4:1 C5:1 D5:1  G4:4", 80, { sounding: 0.92, repeat: 2 }),
  },
  {
    // Longer than a minute: a melody over left-hand chords, in a large room with mains hum.
    name: "long_piano_ballad", program: GM.piano, font: "musescore", rate: 44100, room: "large", peak: -10,
    noise: -64, hum: { hz: 50, level: -56 },
    notes: [
      ...line("G4:1 G4:1 A4:1 B4:1  C5:2 B4:1 A4:1  G4:1 E4:1 F#4:1 G4:1  A4:4 " +
              "B4:1 C5:1 D5:1 B4:1  E5:2 D5:1 C5:1  B4:1 A4:1 G4:1 F#4:1  G4:4", 72, { sounding: 0.9, repeat: 3 }),
      ...line("G2+D3:4 C3+E3:4 E2+B2:4 D3+F#3:4 G2+D3:4 C3+G3:4 D3+A3:4 G2+D3:4", 72, { sounding: 0.95, velocity: 70, repeat: 3 }),
    ],
  },
  {
    name: "long_flute", program: GM.flute, font: "timgm", rate: 48000, room: "medium", peak: -9,
    noise: -60, hum: null, bends: { vibrato: { depth: 0.12, rate: 5.5 } },
    notes: line("D5:.5 E5:.5 F#5:1 A5:1 G5:.5 F#5:.5  E5:1 D5:1 B4:2  C#5:.5 D5:.5 E5:1 G5:1 F#5:1  E5:3 r:1 " +
                "A5:1 B5:.5 A5:.5 G5:1 F#5:1  E5:.5 F#5:.5 G5:1 E5:2  D5:1 F#5:1 E5:1 C#5:1  D5:3 r:1", 96,
                { sounding: 0.88, repeat: 4 }),
  },
];

/** Seconds to MIDI ticks: 480 ticks a quarter at 120 bpm is 960 a second. */
const TICKS_PER_SECOND = 960;
const tick = (seconds) => Math.round((seconds + LEAD_IN) * TICKS_PER_SECOND);

/** The tune's MIDI events: [tick, order, bytes]; note-offs sort before note-ons at the same tick. */
function events(tune) {
  const out = [[0, 0, [0xc0, tune.program]], [0, 0, [0xe0, 0x00, 0x40]], [0, 0, [0xb0, 101, 0]],
    [0, 0, [0xb0, 100, 0]], [0, 0, [0xb0, 6, 2]]]; // bend range ±2 semitones
  for (const n of tune.notes) {
    out.push([tick(n.onset), 2, [0x90, n.pitch, n.velocity]]);
    out.push([tick(n.offset), 1, [0x80, n.pitch, 0]]);
  }
  const bend = (semitones) => {
    const value = Math.max(0, Math.min(16383, Math.round(8192 + semitones / 2 * 8191)));
    return [0xe0, value & 0x7f, value >> 7];
  };
  const bends = tune.bends;
  if (bends) {
    tune.notes.forEach((n, i) => {
      const step = 0.01;
      for (let t = n.onset; t < n.offset; t += step) {
        const into = t - n.onset;
        let semitones = 0;
        if (bends.scoop && i % 2 === 1 && into < bends.scoop) semitones -= 1 - into / bends.scoop;
        if (bends.vibrato && into > 0.25) {
          const fadeIn = Math.min(1, (into - 0.25) / 0.2);
          semitones += fadeIn * bends.vibrato.depth * Math.sin(2 * Math.PI * bends.vibrato.rate * (into - 0.25));
        }
        out.push([tick(t), 0, bend(semitones)]);
      }
      out.push([tick(n.offset), 0, bend(0)]);
    });
  }
  for (const [down, up] of pedalSpans(tune)) {
    out.push([tick(down), 0, [0xb0, 64, 127]]);
    out.push([tick(up), 0, [0xb0, 64, 0]]);
  }
  const end = Math.max(...tune.notes.map((n) => n.offset)) + TAIL;
  out.push([tick(end), 3, [0xb0, 7, 100]]); // keeps the renderer going through the last release
  return out.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
}

/** [down, up] seconds of the sustain pedal: held through each bar, lifted just before the next. */
function pedalSpans(tune) {
  if (!tune.pedalEveryBeats) return [];
  const { bpm, beats, bars } = tune.pedalEveryBeats;
  const bar = beats * 60 / bpm;
  return Array.from({ length: bars }, (_, i) => [i * bar + 0.02, (i + 1) * bar - 0.03]);
}

/** The notes as played: a note released under the pedal sounds until the pedal lifts. */
export function playedNotes(tune) {
  const spans = pedalSpans(tune);
  return tune.notes.map((n) => {
    const held = spans.find(([down, up]) => n.offset > down && n.offset < up);
    // The same key struck again under the pedal ends the note before.
    const again = tune.notes.filter((m) => m.pitch === n.pitch && m.onset > n.onset).map((m) => m.onset);
    const end = held ? Math.min(held[1], ...again) : n.offset;
    return [n.pitch, n.onset + LEAD_IN, end + LEAD_IN];
  }).sort((a, b) => a[1] - b[1] || a[0] - b[0]);
}

/** A format 0 Standard MIDI File of the events. */
function midiFile(list) {
  const bytes = [];
  let last = 0;
  const varLength = (value) => {
    const groups = [value & 0x7f];
    while ((value >>= 7) > 0) groups.unshift((value & 0x7f) | 0x80);
    bytes.push(...groups);
  };
  bytes.push(0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20); // 500,000 µs a quarter: 120 bpm
  for (const [at, , message] of list) {
    varLength(at - last);
    bytes.push(...message);
    last = at;
  }
  bytes.push(0x00, 0xff, 0x2f, 0x00);
  const header = [0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xe0];
  const length = [(bytes.length >>> 24) & 0xff, (bytes.length >>> 16) & 0xff, (bytes.length >>> 8) & 0xff, bytes.length & 0xff];
  return Uint8Array.from([...header, 0x4d, 0x54, 0x72, 0x6b, ...length, ...bytes]);
}

/** Reads a 16-bit PCM WAV: { rate, channels: [Float32Array] }. */
function readWav(path) {
  const data = readFileSync(path);
  let at = 12, rate = 0, channelCount = 0, samples = null;
  while (at + 8 <= data.length) {
    const id = data.toString("ascii", at, at + 4);
    const size = data.readUInt32LE(at + 4);
    if (id === "fmt ") { channelCount = data.readUInt16LE(at + 10); rate = data.readUInt32LE(at + 12); }
    if (id === "data") samples = data.subarray(at + 8, at + 8 + size);
    at += 8 + size + (size & 1);
  }
  const frames = samples.length / 2 / channelCount;
  const channels = Array.from({ length: channelCount }, () => new Float32Array(frames));
  for (let i = 0; i < frames; i++) {
    for (let c = 0; c < channelCount; c++) channels[c][i] = samples.readInt16LE((i * channelCount + c) * 2) / 32768;
  }
  return { rate, channels };
}

/** Writes mono 16-bit PCM WAV. */
function writeWav(path, samples, rate) {
  const data = Buffer.alloc(44 + samples.length * 2);
  data.write("RIFF", 0); data.writeUInt32LE(36 + samples.length * 2, 4); data.write("WAVEfmt ", 8);
  data.writeUInt32LE(16, 16); data.writeUInt16LE(1, 20); data.writeUInt16LE(1, 22);
  data.writeUInt32LE(rate, 24); data.writeUInt32LE(rate * 2, 28); data.writeUInt16LE(2, 32); data.writeUInt16LE(16, 34);
  data.write("data", 36); data.writeUInt32LE(samples.length * 2, 40);
  for (let i = 0; i < samples.length; i++) {
    data.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(samples[i] * 32767))), 44 + i * 2);
  }
  writeFileSync(path, data);
}

/** A seeded generator of uniform numbers in [0, 1). */
function randomFrom(seed) {
  let state = (seed * 2654435761) >>> 0 || 1;
  return () => {
    state ^= state << 13; state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5; state >>>= 0;
    return state / 2 ** 32;
  };
}

const dbToGain = (db) => 10 ** (db / 20);

/** Adds pink-like noise (a few octaves of white noise, summed) at `rmsDb` dBFS. */
function addNoise(samples, rmsDb, seed) {
  const random = randomFrom(seed);
  const noise = new Float32Array(samples.length);
  const rows = new Float32Array(6);
  let sumSquares = 0;
  for (let i = 0; i < noise.length; i++) {
    // Voss–McCartney: row k changes every 2^k samples.
    for (let k = 0; k < rows.length; k++) if ((i & ((1 << k) - 1)) === 0) rows[k] = random() * 2 - 1;
    let v = random() * 2 - 1;
    for (let k = 0; k < rows.length; k++) v += rows[k];
    noise[i] = v;
    sumSquares += v * v;
  }
  const gain = dbToGain(rmsDb) / Math.sqrt(sumSquares / noise.length);
  for (let i = 0; i < samples.length; i++) samples[i] += noise[i] * gain;
}

/** Mains hum: the line frequency and its odd harmonics, the fundamental at `level` dBFS peak. */
function addHum(samples, rate, { hz, level }) {
  const amplitude = dbToGain(level);
  for (let i = 0; i < samples.length; i++) {
    const t = i / rate;
    samples[i] += amplitude * (Math.sin(2 * Math.PI * hz * t) + 0.5 * Math.sin(2 * Math.PI * 3 * hz * t + 0.3)
                               + 0.25 * Math.sin(2 * Math.PI * 5 * hz * t + 0.7));
  }
}

/**
 * Renders `tune` into `folder` with noise from `noiseSeed`; returns
 * { name, wav, rate, seconds, notes: [[pitch, onset, offset]] }. The render before
 * the noise is kept in the folder and reused for other seeds.
 */
export function renderRoomTake(tune, folder, { noiseSeed = 1 } = {}) {
  const base = join(folder, tune.name);
  const roomWav = `${base}.room.wav`;
  let room;
  try {
    room = readWav(roomWav);
  } catch {
    writeFileSync(`${base}.mid`, midiFile(events(tune)));
    const stereo = `${base}.stereo.wav`;
    execFileSync("fluidsynth", ["-ni", "-F", stereo, "-r", String(tune.rate), "-g", "0.5", SOUND_FONTS[tune.font], `${base}.mid`],
                 { stdio: "ignore" });
    const roomEffect = ROOMS[tune.room] ?? [];
    execFileSync("sox", ["-D", stereo, "-b", "16", roomWav, "remix", "1v0.5,2v0.5", ...roomEffect, "norm", "-1"]);
    rmSync(stereo);
    room = readWav(roomWav);
  }
  const samples = Float32Array.from(room.channels[0]);
  let peak = 0;
  for (const v of samples) peak = Math.max(peak, Math.abs(v));
  const gain = dbToGain(tune.peak) / peak;
  const hot = tune.peak > -1;
  for (let i = 0; i < samples.length; i++) {
    const v = samples[i] * gain * (hot ? 1.6 : 1);
    samples[i] = hot ? Math.tanh(v) * dbToGain(tune.peak) / Math.tanh(1.6 * dbToGain(tune.peak)) : v; // a hot input's soft limit
  }
  if (tune.hum) addHum(samples, room.rate, tune.hum);
  if (tune.noise !== null) addNoise(samples, tune.noise, noiseSeed * 1000 + ROOM_TUNES.indexOf(tune));
  const wav = `${base}.seed${noiseSeed}.wav`;
  writeWav(wav, samples, room.rate);
  return { name: tune.name, wav, rate: room.rate, seconds: samples.length / room.rate, notes: playedNotes(tune) };
}

// node room_takes.mjs FOLDER [SEED]: renders every tune into FOLDER and prints one JSON line each.
if (import.meta.url === `file://${process.argv[1]}`) {
  const [folder, seed = "1"] = process.argv.slice(2);
  for (const tune of ROOM_TUNES) {
    const { notes, ...take } = renderRoomTake(tune, folder, { noiseSeed: Number(seed) });
    console.log(JSON.stringify({ ...take, notes: notes.length }));
  }
}
