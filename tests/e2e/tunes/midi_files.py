"""Standard MIDI files of the tunes, and the notes read back from any MIDI
file (ours, or one the application wrote) with mido."""
import sys

try:
    import mido
except ImportError:  # Debian's python3-mido, under another Python 3 (mido is pure Python)
    sys.path.append("/usr/lib/python3/dist-packages")
    import mido

TICKS_PER_BEAT = 480


def write_midi(tune, path):
    """A type 1 file: the tempo on the first track, each part on a track and channel of its own."""
    song = mido.MidiFile(type=1, ticks_per_beat=TICKS_PER_BEAT)
    song.tracks.append(mido.MidiTrack([mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(tune.bpm), time=0),
                                       mido.MetaMessage("end_of_track", time=0)]))
    for channel, part in enumerate(tune.parts):
        events = []  # (tick, order, message): note-offs before note-ons at the same tick
        for note in part.notes:
            start = round(note.beat * TICKS_PER_BEAT)
            end = round((note.beat + note.beats) * TICKS_PER_BEAT)
            events.append((start, 1, mido.Message("note_on", channel=channel, note=note.pitch, velocity=note.velocity)))
            events.append((end, 0, mido.Message("note_off", channel=channel, note=note.pitch, velocity=0)))
        events.sort(key=lambda event: (event[0], event[1], event[2].note))
        track = mido.MidiTrack([mido.Message("program_change", channel=channel, program=part.program, time=0)])
        tick = 0
        for at, _, message in events:
            track.append(message.copy(time=at - tick))
            tick = at
        track.append(mido.MetaMessage("end_of_track", time=0))
        song.tracks.append(track)
    song.save(path)


def read_notes(path):
    """[(pitch, onset seconds, offset seconds)] of every note in the file, by onset.
    A note-on of a pitch already sounding on its channel ends the one before."""
    notes, sounding, now = [], {}, 0.0
    for message in mido.MidiFile(path):
        now += message.time
        if message.type not in ("note_on", "note_off"):
            continue
        key = (message.channel, message.note)
        if key in sounding:
            notes.append((message.note, sounding.pop(key), now))
        if message.type == "note_on" and message.velocity > 0:
            sounding[key] = now
    notes.extend((pitch, onset, now) for (_, pitch), onset in sounding.items())
    # Rounded to the microsecond: sums of tick times carry float noise.
    return sorted(((pitch, round(onset, 6), round(offset, 6)) for pitch, onset, offset in notes),
                  key=lambda note: (note[1], note[0]))
