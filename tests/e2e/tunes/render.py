#!/usr/bin/env python3
"""Renders the test tunes to audio with FluidSynth and Debian's FluidR3 General
MIDI sound font, at test time, into a folder of the caller's.

For each tune NAME the folder gets NAME.mid (the file rendered), NAME.wav
(48 kHz, 16-bit, mono, cut a little after the last note ends) and
NAME.notes.json (the notes read back from NAME.mid: [[pitch, onset, offset]]
in seconds). Run as a program it renders the named tunes (all by default)
and prints one JSON line per tune: {"name", "wav", "notes", "seconds"}."""
import argparse
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from midi_files import read_notes, write_midi  # noqa: E402
from tunes import TUNES, tune  # noqa: E402

SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
RATE = 48000
TAIL_SECONDS = 1.0  # the release and a little reverb after the last note


def render(name, folder):
    """Renders one tune; returns {"name", "wav", "notes", "seconds"} (notes as a list)."""
    midi = os.path.join(folder, name + ".mid")
    write_midi(tune(name), midi)
    notes = read_notes(midi)
    stereo = os.path.join(folder, name + ".stereo.wav")
    # FluidSynth renders faster than real time with no audio driver and no
    # random elements: the same file gives the same samples every time.
    subprocess.run(["fluidsynth", "-ni", "-F", stereo, "-r", str(RATE), "-g", "0.6", SOUND_FONT, midi],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seconds = round(max(offset for _, _, offset in notes) + TAIL_SECONDS, 3)
    wav = os.path.join(folder, name + ".wav")
    subprocess.run(["sox", "-D", stereo, "-b", "16", wav, "remix", "1v0.5,2v0.5", "trim", "0", str(seconds)], check=True)
    os.remove(stereo)
    with open(os.path.join(folder, name + ".notes.json"), "w") as f:
        json.dump([list(note) for note in notes], f)
    return {"name": name, "wav": wav, "notes": notes, "seconds": seconds}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("names", nargs="*", default=[t.name for t in TUNES])
    args = parser.parse_args()
    os.makedirs(args.folder, exist_ok=True)
    for name in args.names:
        rendered = render(name, args.folder)
        print(json.dumps({"name": name, "wav": rendered["wav"], "notes": os.path.join(args.folder, name + ".notes.json"),
                          "seconds": rendered["seconds"]}), flush=True)


if __name__ == "__main__":
    main()
