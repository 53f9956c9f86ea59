"""A whole 930 s take for real, without waiting 15 minutes: JACK's dummy
backend at 48 kHz runs in freewheel mode (as fast as the machine can), our
JACK client numbers every frame, the application records until it stops by
itself at its capacity, and the page exports the take through the web view.
Freewheeling starts before the recording does: outside it, JACK (without real
time, on a busy machine) can miss a cycle's deadline and skip or repeat a
block between two clients, which would be JACK's loss, not ours.
The decoded take must hold every whole 512-frame block that fits into 930 s,
consecutive frames: no gap, no repeat, nothing after the stop."""
import argparse
import base64
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from bridge_test import RATE, Harness  # noqa: E402

CAPACITY = int(RATE * 930)
BLOCK = 512
# The block that would overflow the take stops the recording unwritten.
FRAMES = CAPACITY // BLOCK * BLOCK
PERIOD = 32768  # the ramp numbers frames modulo this, one 16-bit step each


def freewheel(harness, on):
    subprocess.run(["jack_freewheel", "yes" if on else "no"], env=harness.env(), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)


def decoded_samples(export_text, tmp):
    path = os.path.join(tmp, "take.flac")
    with open(path, "wb") as f:
        f.write(base64.b64decode(json.loads(export_text)["data"], validate=True))
    info = subprocess.run(["metaflac", "--show-channels", "--show-bps", "--show-sample-rate", path],
                          capture_output=True, text=True, check=True).stdout.split()
    assert info == ["1", "16", str(RATE)], info
    return subprocess.run(["flac", "-d", "-s", "-c", "--force-raw-format", "--endian=little", "--sign=signed", path],
                          capture_output=True, check=True).stdout


def check_consecutive(raw):
    """Frame i of the take must carry ((first + i) mod PERIOD) - 16384."""
    assert len(raw) == 2 * FRAMES, f"{len(raw) // 2} frames, not {FRAMES}"
    first = (int.from_bytes(raw[:2], "little", signed=True) + 16384) % PERIOD
    period = b"".join(((n % PERIOD) - 16384).to_bytes(2, "little", signed=True) for n in range(PERIOD))
    repeats = FRAMES // PERIOD + 2
    expected = (period * repeats)[2 * first: 2 * first + 2 * FRAMES]
    if raw != expected:
        at = next(i for i in range(0, len(raw), 2) if raw[i:i + 2] != expected[i:i + 2]) // 2
        def ramp_step(index):
            return (int.from_bytes(raw[2 * index: 2 * index + 2], "little", signed=True) + 16384) % PERIOD
        raise AssertionError(f"frame {at} is not the next one: a gap or a repeat "
                             f"(ramp steps {[ramp_step(i) for i in range(max(0, at - 2), min(FRAMES, at + 3))]} "
                             f"around it, the take began at step {first})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--tone", required=True)
    parser.add_argument("--measure", action="store_true",
                        help="record a music-like signal instead and only time the export page-side")
    args = parser.parse_args()

    harness = Harness(args.app, args.tone)
    try:
        harness.start_server()
        harness.start_jack(signal=["music" if args.measure else "ramp"])
        harness.start_app("qtp-tone")
        time.sleep(3)  # the device opens and the page loads
        began = time.time()
        freewheel(harness, True)
        try:
            harness.go("fulltake")
            assert harness.wait_for_report("started", timeout=60) == {"start": "recording_started"}
            filled = harness.wait_for_report("filled", timeout=600)
        finally:
            freewheel(harness, False)
        print(f"930 s recorded in {time.time() - began:.1f} s of freewheeling")
        assert filled == {"length": f"{FRAMES / RATE:.2f}"}, filled

        with open(os.path.join(harness.page_root, "export.txt"), "w") as f:
            f.write("go")
        exported = harness.wait_for_report("exported", timeout=300)
        with open(harness.upload, encoding="ascii") as f:
            text = f.read()
        assert len(text) == exported["characters"], (len(text), exported["characters"])
        print(f"full take: getRecordedAudio took {exported['exportMs']:.0f} ms page-side "
              f"for {exported['characters']} characters ({exported['untilCompletionMs']:.0f} ms until JUCE's "
              f"completion script ran, {exported['completionMs']:.0f} ms inside it)")

        if args.measure:
            return
        whole = decoded_samples(text, harness.tmp)
        check_consecutive(whole)

        # The same take part by part: each part 30 s (the last the rest), together the whole take.
        with open(os.path.join(harness.page_root, "parts.txt"), "w") as f:
            f.write("go")
        parts = harness.wait_for_report("parts", timeout=300)
        with open(harness.upload, encoding="ascii") as f:
            texts = json.loads(f.read())
        assert len(texts) == parts["count"] == -(-FRAMES // (30 * RATE)), parts
        decoded = [decoded_samples(part, harness.tmp) for part in texts]
        assert all(len(part) == 2 * 30 * RATE for part in decoded[:-1]), [len(part) // 2 for part in decoded]
        assert b"".join(decoded) == whole, "the parts are not the take"
        print(f"full take in {parts['count']} parts, the longest call {parts['longestMs']:.0f} ms page-side")
        print("full take test passed")
    finally:
        harness.close()


if __name__ == "__main__":
    main()
