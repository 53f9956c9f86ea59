"""The note F1 scorer the transcription test and benchmark rely on."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from note_f1 import aligned_note_f1, matched_count, note_f1  # noqa: E402

# (what, played, transcribed, matched pairs)
CASES = [
    ("identical notes", [(60, 0.0), (64, 0.5), (67, 1.0)], [(60, 0.0), (64, 0.5), (67, 1.0)], 3),
    ("onsets 50 ms apart count, float noise included", [(60, 1.0)], [(60, 1.05)], 1),
    ("onsets 51 ms apart do not", [(60, 1.0)], [(60, 1.051)], 0),
    ("early and late alike", [(60, 1.0)], [(60, 0.96)], 1),
    ("another pitch never counts", [(60, 1.0)], [(61, 1.0)], 0),
    ("an octave off does not count", [(60, 1.0)], [(72, 1.0)], 0),
    ("a doubled note counts once", [(60, 1.0)], [(60, 1.0), (60, 1.02)], 1),
    ("one transcribed note serves one played note", [(60, 1.0), (60, 1.04)], [(60, 1.02)], 1),
    # Pairing each played note with its nearest free one would give one pair:
    # 0.0 takes 0.02, and 0.06 is then 0.10 from -0.04. Two pairs exist.
    ("largest matching, not nearest first", [(60, 0.0), (60, 0.06)], [(60, 0.02), (60, -0.04)], 2),
    ("chords match note by note", [(60, 2.0), (64, 2.0), (67, 2.0)], [(67, 2.01), (60, 1.99)], 2),
    ("offsets and other fields are ignored", [(60, 1.0, 1.5)], [(60, 1.0, 9.0, 0.7)], 1),
    ("nothing played", [], [(60, 1.0)], 0),
]


class NoteF1Test(unittest.TestCase):
    def test_matched_pairs(self):
        for what, played, transcribed, pairs in CASES:
            with self.subTest(what):
                self.assertEqual(matched_count(played, transcribed), pairs)

    def test_scores(self):
        played = [(60, 0.0), (62, 0.5), (64, 1.0), (65, 1.5)]
        transcribed = [(60, 0.01), (62, 0.5), (64, 1.2), (40, 0.0), (65, 1.5)]
        precision, recall, f1 = note_f1(played, transcribed)
        self.assertAlmostEqual(precision, 3 / 5)
        self.assertAlmostEqual(recall, 3 / 4)
        self.assertAlmostEqual(f1, 2 * 0.6 * 0.75 / 1.35)
        self.assertEqual(note_f1(played, played), (1.0, 1.0, 1.0))

    def test_empty_sides_score_zero(self):
        self.assertEqual(note_f1([], []), (0.0, 0.0, 0.0))
        self.assertEqual(note_f1([(60, 0.0)], []), (0.0, 0.0, 0.0))


class AlignedNoteF1Test(unittest.TestCase):
    PLAYED = [(67, 0.6), (71, 1.2), (74, 1.8), (71, 2.4), (72, 3.0), (76, 3.6)]

    def test_finds_the_recording_lead(self):
        transcribed = [(pitch, onset + 2.345) for pitch, onset in self.PLAYED]
        self.assertEqual(aligned_note_f1(self.PLAYED, transcribed, latest_start=10), (1.0, 1.0, 1.0, 2.345))

    def test_the_shift_that_matches_most_wins(self):
        # One stray note 1 s early and one note missed: the stray's shift matches one note only.
        transcribed = [(67, 1.6)] + [(pitch, onset + 2.0) for pitch, onset in self.PLAYED[1:]]
        precision, recall, f1, shift = aligned_note_f1(self.PLAYED, transcribed, latest_start=10)
        self.assertEqual((shift, precision, recall), (2.0, 5 / 6, 5 / 6))

    def test_no_shift_beyond_the_latest_start(self):
        transcribed = [(pitch, onset + 12.0) for pitch, onset in self.PLAYED]
        self.assertEqual(aligned_note_f1(self.PLAYED, transcribed, latest_start=10)[:3], (0.0, 0.0, 0.0))


if __name__ == "__main__":
    unittest.main()
