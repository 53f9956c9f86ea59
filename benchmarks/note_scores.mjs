// Note F1 of a transcription against the notes that were played, as mir_eval
// scores notes: a transcribed note counts when it has a played note's pitch and
// starts within 50 ms of it, each note counting at most once, the largest such
// pairing taken (a maximum bipartite matching per pitch). With offsets, the
// note must also end within 50 ms or 20 % of the played note's length,
// whichever is more.
//
// Notes are [pitch, onset, offset] in seconds.

const ONSET_TOLERANCE = 0.05;
const OFFSET_RATIO = 0.2;
const round = (x) => Math.round(x * 1e7) / 1e7; // 1.05 - 1.0 is just over 0.05 in floats

/** Whether transcribed note `heard` may stand for played note `played`. */
function pairs(played, heard, withOffsets) {
  if (round(Math.abs(played[1] - heard[1])) > ONSET_TOLERANCE) return false;
  if (!withOffsets) return true;
  const tolerance = Math.max(ONSET_TOLERANCE, OFFSET_RATIO * (played[2] - played[1]));
  return round(Math.abs(played[2] - heard[2])) <= tolerance;
}

/** Size of a maximum matching between the played and heard notes of one pitch (augmenting paths). */
function maximumMatching(played, heard, withOffsets) {
  const near = played.map((p) => heard.flatMap((h, j) => (pairs(p, h, withOffsets) ? [j] : [])));
  const partnerOfHeard = new Map();
  const augment = (i, seen) => {
    for (const j of near[i]) {
      if (seen.has(j)) continue;
      seen.add(j);
      if (!partnerOfHeard.has(j) || augment(partnerOfHeard.get(j), seen)) {
        partnerOfHeard.set(j, i);
        return true;
      }
    }
    return false;
  };
  let count = 0;
  for (let i = 0; i < played.length; i++) if (augment(i, new Set())) count++;
  return count;
}

/** { precision, recall, f1 } of `estimated` against `reference`; all zero when either is empty. */
export function noteScores(reference, estimated, { withOffsets = false } = {}) {
  const byPitch = new Map();
  const group = (note, side) => {
    if (!byPitch.has(note[0])) byPitch.set(note[0], [[], []]);
    byPitch.get(note[0])[side].push(note);
  };
  for (const note of reference) group(note, 0);
  for (const note of estimated) group(note, 1);
  let matched = 0;
  for (const [played, heard] of byPitch.values()) matched += maximumMatching(played, heard, withOffsets);
  if (!matched) return { precision: 0, recall: 0, f1: 0 };
  const precision = matched / estimated.length;
  const recall = matched / reference.length;
  return { precision, recall, f1: (2 * precision * recall) / (precision + recall) };
}
