// The name a dragged MIDI file gets: the local time the take's recording
// started, so takes from one session sort by time in the DAW's file browser.
// Only digits, letters, spaces, "-" and "." come out: nothing a file system
// or a DAW could refuse or read as a folder.

const pad = (n, width = 2) => String(n).padStart(width, "0");

/**
 * "Take 2026-12-13 14-05-33.mid" for a take started at that local time: to the
 * second, so that a second drag never writes over a file a DAW may still read.
 */
export function takeFileName(startedAt, extension = "mid") {
  const ext = String(extension).replace(/[^A-Za-z0-9]/g, "") || "mid";
  const time = startedAt instanceof Date ? startedAt.getTime() : Number(startedAt);
  if (!Number.isFinite(time) || Number.isNaN(new Date(time).getTime())) return `Take.${ext}`;
  const d = new Date(time);
  // Years before 0 or after 9999 have no sensible 4-digit form; they only
  // arise from a broken clock, so drop the date rather than emit a sign.
  const year = d.getFullYear();
  if (year < 0 || year > 9999) return `Take.${ext}`;
  const day = `${pad(year, 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
  return `Take ${day} ${pad(d.getHours())}-${pad(d.getMinutes())}-${pad(d.getSeconds())}.${ext}`;
}
