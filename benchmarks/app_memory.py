"""Resident memory of the application's main process, idle with its page
loaded and nothing recorded, at each device rate (stereo, JACK's dummy
backend, Xvfb): VmRSS, and of it what the take's own mappings hold (the
reservations of at least 100 MB in /proc/<pid>/smaps). VmRSS less the take's
part is the same process with no take at all. Run by hand, on a quiet machine:

    python3 benchmarks/app_memory.py \\
        --app "build/QuorvelTranscriptionPlugin_artefacts/Release/Standalone/Quorvel Transcription Plugin" \\
        --tone build/tests/jack_tone
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import bridge_test  # noqa: E402


def resident_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def take_resident_kb(pid, at_least=100 << 20):
    """Resident pages of the large anonymous mappings: the take, and a spare when there is one."""
    total, in_take = 0, False
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            fields = line.split()
            if fields and "-" in fields[0] and not fields[0].endswith(":"):
                start, end = (int(x, 16) for x in fields[0].split("-"))
                in_take = end - start >= at_least and len(fields) == 5  # no path: anonymous
            elif in_take and fields[0] == "Rss:":
                total += int(fields[1])
    return total


def measure(app, tone, rate, settle):
    bridge_test.RATE = rate  # the JACK server's rate and the application's saved device rate
    harness = bridge_test.Harness(app, tone)
    try:
        harness.start_server()
        harness.start_jack()
        process = harness.start_app("qtp-tone")
        time.sleep(settle)
        samples = []
        for _ in range(5):
            samples.append((resident_kb(process.pid), take_resident_kb(process.pid)))
            time.sleep(1)
        return statistics.median(s[0] for s in samples), statistics.median(s[1] for s in samples)
    finally:
        harness.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--tone", required=True)
    parser.add_argument("--rates", type=int, nargs="+", default=[48000, 96000])
    parser.add_argument("--settle", type=float, default=10.0, help="seconds for the device to open and the page to load")
    args = parser.parse_args()

    print("| device | main process | of which the take | without the take |")
    for rate in args.rates:
        total, take = measure(args.app, args.tone, rate, args.settle)
        mb = 1024 / 1e6
        print(f"| {rate} Hz stereo | {total * mb:.1f} MB | {take * mb:.1f} MB | {(total - take) * mb:.1f} MB |")


if __name__ == "__main__":
    main()
