"""Note F1 of a transcription against the notes that were played: a
transcribed note counts when it has a played note's pitch and starts within
50 ms of it, each note counting at most once. Among the pairings allowed,
the largest is taken (a maximum bipartite matching per pitch), so that the
score does not depend on the order notes are looked at.

Notes are (pitch, onset seconds, ...) tuples; anything after the onset is ignored."""
from collections import defaultdict

ONSET_TOLERANCE = 0.05
DECIMALS = 7  # distances are rounded first: 1.05 - 1.0 is just over 0.05 in floats


def matched_count(reference, estimated, tolerance=ONSET_TOLERANCE):
    """How many pairs (played note, transcribed note) the largest one-to-one matching holds."""
    by_pitch = defaultdict(lambda: ([], []))
    for pitch, onset, *_ in reference:
        by_pitch[pitch][0].append(onset)
    for pitch, onset, *_ in estimated:
        by_pitch[pitch][1].append(onset)
    return sum(_maximum_matching(played, heard, tolerance) for played, heard in by_pitch.values())


def _maximum_matching(played, heard, tolerance):
    """Size of a maximum matching between onsets within tolerance (augmenting paths)."""
    near = [[j for j, h in enumerate(heard) if round(abs(p - h), DECIMALS) <= tolerance] for p in played]
    partner_of_heard = {}

    def augment(i, seen):
        for j in near[i]:
            if j in seen:
                continue
            seen.add(j)
            if j not in partner_of_heard or augment(partner_of_heard[j], seen):
                partner_of_heard[j] = i
                return True
        return False

    return sum(augment(i, set()) for i in range(len(played)))


def note_f1(reference, estimated, tolerance=ONSET_TOLERANCE):
    """(precision, recall, F1); all zero when either side has no notes."""
    matched = matched_count(reference, estimated, tolerance)
    if not reference or not estimated or matched == 0:
        return 0.0, 0.0, 0.0
    precision, recall = matched / len(estimated), matched / len(reference)
    return precision, recall, 2 * precision * recall / (precision + recall)


def aligned_note_f1(reference, estimated, latest_start, tolerance=ONSET_TOLERANCE):
    """(precision, recall, F1, shift) for a transcription of a recording that
    began an unknown 0 to latest_start seconds before the reference's time 0:
    the reference is moved by the shift (one pair's onset difference) that
    matches the most notes."""
    shifts = sorted({round(e_onset - r_onset, DECIMALS)
                     for r_pitch, r_onset, *_ in reference for e_pitch, e_onset, *_ in estimated
                     if r_pitch == e_pitch and 0 <= e_onset - r_onset <= latest_start})
    best_shift, best = 0.0, -1
    for shift in shifts:
        moved = [(pitch, onset + shift) for pitch, onset, *_ in reference]
        count = matched_count(moved, estimated, tolerance)
        if count > best:
            best_shift, best = shift, count
    moved = [(pitch, onset + best_shift) for pitch, onset, *_ in reference]
    return (*note_f1(moved, estimated, tolerance), best_shift)


if __name__ == "__main__":
    # note_f1.py PLAYED.json TRANSCRIBED.json: both [[pitch, onset, ...]];
    # prints {"precision", "recall", "f1"} (how the accuracy benchmark scores).
    import json
    import sys

    with open(sys.argv[1]) as played, open(sys.argv[2]) as transcribed:
        scores = note_f1(json.load(played), json.load(transcribed))
    print(json.dumps(dict(zip(("precision", "recall", "f1"), scores))))
