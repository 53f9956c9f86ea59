"""Our own General MIDI test tunes, written as code: melodies on several
instruments, block chords, arpeggios and a bass line. Each tune is a tempo
and a few parts; a part is one instrument playing notes written as
"PITCH:BEATS" tokens ("r:BEATS" rests, "C4+E4+G4:2" a chord)."""
from dataclasses import dataclass

LEAD_IN_BEATS = 1  # a little silence before the first note, as a real take has
NOTE_NAMES = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}


@dataclass(frozen=True)
class Note:
    pitch: int      # MIDI note number
    beat: float     # onset, in beats from the tune's start
    beats: float    # how long it sounds
    velocity: int


@dataclass(frozen=True)
class Part:
    program: int    # General MIDI program, 0-based
    notes: tuple


@dataclass(frozen=True)
class Tune:
    name: str
    bpm: float
    parts: tuple

    def seconds(self, beats):
        return beats * 60.0 / self.bpm


def midi_pitch(name):
    """"C4" is 60, "F#2" 42, "Bb4" 70."""
    pitch = NOTE_NAMES[name[0]]
    rest = name[1:]
    while rest and rest[0] in "#b":
        pitch += 1 if rest[0] == "#" else -1
        rest = rest[1:]
    return pitch + 12 * (int(rest) + 1)


def notes(text, sounding=0.9, accent_every=4):
    """The notes of tokens "PITCH:BEATS" in a row. Each sounds for `sounding`
    of its length; notes on a multiple of `accent_every` beats are louder."""
    result, beat = [], float(LEAD_IN_BEATS)
    for token in text.split():
        names, length = token.split(":")
        length = float(length)
        if names != "r":
            on_accent = (beat - LEAD_IN_BEATS) % accent_every == 0
            for name in names.split("+"):
                result.append(Note(midi_pitch(name), beat, length * sounding, 100 if on_accent else 84))
        beat += length
    return tuple(result)


def arpeggio(chords, pattern, step_beats, sounding=0.9):
    """Each chord (a "+"-joined list of pitches) played as the pattern's
    indexes into it, one step apart."""
    text = " ".join(f"{chord.split('+')[index]}:{step_beats}" for chord in chords.split() for index in pattern)
    return notes(text, sounding)


PIANO, NYLON_GUITAR, FINGER_BASS, VIOLIN, TRUMPET, FLUTE = 0, 24, 33, 40, 56, 73

TUNES = (
    # The end-to-end test's tune: a clear piano melody in G major, 32 beats.
    Tune("piano_melody", 100, (Part(PIANO, notes(
        "G4:1 B4:1 D5:1 B4:1  C5:1 E5:1 D5:2  B4:.5 C5:.5 D5:1 G4:1 A4:1  B4:3 r:1 "
        "E5:1 D5:.5 C5:.5 B4:1 A4:1  G4:.5 A4:.5 B4:1 C5:1 E5:1  D5:1 B4:1 A4:1 F#4:1  G4:3 r:1")),)),

    Tune("flute_melody", 84, (Part(FLUTE, notes(
        "A5:1 F#5:.5 G5:.5 A5:1 D6:1  C#6:.5 B5:.5 A5:1 F#5:2  G5:1 B5:1 A5:1 F#5:1  E5:3 r:1 "
        "F#5:.5 G5:.5 A5:1 B5:1 C#6:1  D6:1.5 C#6:.5 B5:1 A5:1  G5:1 E5:1 F#5:1 E5:1  D5:3 r:1")),)),

    Tune("violin_melody", 72, (Part(VIOLIN, notes(
        "A4:2 C5:1 E5:1  A5:1.5 G5:.5 F5:1 E5:1  D5:1 F5:1 E5:1 C5:1  B4:3 r:1 "
        "C5:1 D5:1 E5:1 A4:1  F5:2 E5:1 D5:1  C5:1 B4:1 G#4:1 B4:1  A4:3 r:1", sounding=0.95)),)),

    # Repeated notes: each must be heard again.
    Tune("trumpet_melody", 108, (Part(TRUMPET, notes(
        "F4:.5 F4:.5 Bb4:1 D5:1 F5:1  Eb5:.5 D5:.5 C5:1 Bb4:2  G4:.5 A4:.5 Bb4:1 C5:1 D5:1  C5:3 r:1 "
        "F4:.5 F4:.5 Bb4:1 D5:1 F5:1  G5:1 F5:.5 Eb5:.5 D5:1 C5:1  D5:1 Bb4:1 C5:1 A4:1  Bb4:3 r:1", sounding=0.8)),)),

    Tune("guitar_melody", 96, (Part(NYLON_GUITAR, notes(
        "E4:.5 G4:.5 B4:1 A4:.5 G4:.5 F#4:1  E4:.5 F#4:.5 G4:1 B3:2  C4:.5 E4:.5 A4:1 G4:.5 F#4:.5 E4:1  D#4:3 r:1 "
        "E4:.5 B4:.5 E5:1 D5:.5 C5:.5 B4:1  A4:.5 C5:.5 B4:1 G4:1 E4:1  F#4:.5 A4:.5 G4:1 F#4:1 D#4:1  E4:3 r:1")),)),

    Tune("piano_chords", 90, (Part(PIANO, notes(
        "C3+C4+E4+G4:2 A2+A3+C4+E4:2  F2+F3+A3+C4:2 G2+G3+B3+D4:2  E3+G3+B3+E4:2 A2+E3+A3+C4:2 "
        "D3+F3+A3+D4:2 G2+F3+B3+D4:2  C3+E3+G3+C4:2 E3+G3+C4+E4:2  F3+A3+C4+F4:2 D3+F3+A3+D4:2 "
        "G2+D3+G3+B3:2 G2+F3+G3+B3:2  C3+G3+C4+E4:4")),)),

    Tune("piano_arpeggios", 80, (Part(PIANO, arpeggio(
        "C3+G3+C4+E4 A2+E3+A3+C4 F2+C3+F3+A3 G2+D3+G3+B3 C3+G3+C4+E4 D3+A3+D4+F4 G2+D3+G3+B3 C3+G3+C4+E4",
        (0, 1, 2, 3, 2, 1, 2, 3, 0, 1, 2, 3, 2, 3, 2, 1), 0.25)),)),

    Tune("bass_line", 100, (Part(FINGER_BASS, notes(
        "E2:1 E2:.5 G2:.5 A2:1 B2:1  C3:1 B2:.5 A2:.5 G2:1 E2:1  A1:1 A1:.5 C2:.5 E2:1 A2:1  B1:2 D#2:1 F#2:1 "
        "E2:1 G2:.5 A2:.5 B2:1 D3:1  C3:1 A2:1 F#2:1 D2:1  G2:.5 F#2:.5 E2:1 B1:1 D#2:1  E2:3 r:1", sounding=0.85)),)),
)


def tune(name):
    return next(t for t in TUNES if t.name == name)
