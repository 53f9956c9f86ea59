// Builds a small Standard MIDI File in the page, so the drag-out demo needs
// no file from anywhere: format 0, one track, 480 ticks per quarter note.

const PPQ = 480;
const EIGHTH = PPQ / 2;
const ARPEGGIO = [60, 64, 67, 72, 76, 72, 67, 64]; // C4 E4 G4 C5 E5 C5 G4 E4

// Delta times are variable-length quantities: 7 bits per byte, high bit = "more".
function vlq(value) {
  const bytes = [value & 0x7f];
  while ((value >>= 7) > 0) bytes.unshift((value & 0x7f) | 0x80);
  return bytes;
}

const u32 = (n) => [(n >>> 24) & 0xff, (n >>> 16) & 0xff, (n >>> 8) & 0xff, n & 0xff];
const ascii = (s) => [...s].map((c) => c.charCodeAt(0));

/** Returns the bytes of a C-major arpeggio at the given tempo (beats per minute). */
export function buildArpeggioMidi(bpm = 120) {
  const usPerQuarter = Math.round(60_000_000 / bpm);
  const track = [
    ...vlq(0), 0xff, 0x51, 0x03, (usPerQuarter >> 16) & 0xff, (usPerQuarter >> 8) & 0xff, usPerQuarter & 0xff,
  ];
  for (const note of ARPEGGIO) {
    track.push(...vlq(0), 0x90, note, 96);      // note on, channel 1
    track.push(...vlq(EIGHTH), 0x80, note, 0);  // note off one eighth later
  }
  track.push(...vlq(0), 0xff, 0x2f, 0x00);      // end of track

  const header = [...ascii("MThd"), ...u32(6), 0, 0, 0, 1, (PPQ >> 8) & 0xff, PPQ & 0xff];
  return new Uint8Array([...header, ...ascii("MTrk"), ...u32(track.length), ...track]);
}

/** Base64 of a byte array; goes in slices because String.fromCharCode has an argument limit. */
export function bytesToBase64(bytes) {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}
