"""What one instance of the LV2 plugin costs its host: memory (proportional set size) and
processor time of jalv (Debian's LV2 host) and every process it started (the
web view's helper and WebKit's processes), with the editor closed (jalv's
console host) and open (jalv.gtk3 showing the reference client page), idle,
fed a stereo tone through JACK's dummy backend under Xvfb. The reference in
the same run is the same host with another plugin (Ardour's a-delay). Run by
hand, on a quiet machine, after building:

    python3 benchmarks/plugin_load.py \\
        --lv2-bundle "build/QuorvelTranscriptionPlugin_artefacts/Release/LV2/Quorvel Transcription Plugin.lv2" \\
        --tone build/tests/jack_tone
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import bridge_test  # noqa: E402
from quit_signal_test import family  # noqa: E402

URI = "https://quorvel.example/plugins/transcription"
REFERENCE_URI = "urn:ardour:a-delay"
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except OSError:
        return 0


def proportional_kb(pid):
    """Resident memory with each shared page split among the processes that map it,
    so that the sum over a family counts a shared library once."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            return next(int(line.split()[1]) for line in f if line.startswith("Pss:"))
    except (OSError, StopIteration):
        return 0


def measure(harness, command, name, uri, settle, seconds):
    # Our bundle first, then where the host looks by default (the reference plugin).
    env = {"LV2_PATH": f"{harness.lv2_path}:/usr/local/lib/lv2:/usr/lib/lv2", "HOME": harness.home}
    with open(os.path.join(harness.tmp, name + ".log"), "w") as log:
        host = harness.start([*command, "-n", name, uri], env=env, stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=log)
    try:
        time.sleep(2)
        for channel in (1, 2):
            subprocess.run(["jack_connect", f"qtp-tone:out_{channel}", f"{name}:audio_in_{channel}"],
                           env=harness.env(), capture_output=True)
        time.sleep(settle)
        processes = family(host.pid)
        before = sum(cpu_ticks(p) for p in processes)
        memory = []
        for _ in range(int(seconds)):
            memory.append(sum(proportional_kb(p) for p in family(host.pid)))
            time.sleep(1)
        used = sum(cpu_ticks(p) for p in family(host.pid)) - before
        if host.poll() is not None:
            with open(os.path.join(harness.tmp, name + ".log")) as f:
                raise RuntimeError(f"{command[0]} ended during the measurement: {f.read()[-2000:]}")
        return len(processes), statistics.median(memory) * 1024 / 1e6, 100.0 * used / TICKS / seconds
    finally:
        harness.stop(host)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lv2-bundle", required=True)
    parser.add_argument("--tone", required=True)
    parser.add_argument("--settle", type=float, default=10.0, help="seconds for the host to start and the page to load")
    parser.add_argument("--seconds", type=float, default=20.0)
    args = parser.parse_args()

    harness = bridge_test.Harness(None, args.tone)
    try:
        harness.lv2_path = os.path.dirname(os.path.abspath(args.lv2_bundle))
        harness.home = os.path.join(harness.tmp, "home")
        os.mkdir(harness.home)
        harness.page_root = os.path.join(HERE, "..", "web")  # the reference client page
        harness.start_server()
        harness.start_jack()

        cases = [("the plugin, editor closed", ["jalv"], URI),
                 ("the plugin, editor open", ["jalv.gtk3"], URI),
                 ("reference: a-delay, editor closed", ["jalv"], REFERENCE_URI)]
        print("| instance | processes | memory (PSS) | processor time (of one core) |")
        print("|---|---|---|---|")
        for index, (label, command, uri) in enumerate(cases):
            count, megabytes, percent = measure(harness, command, f"qtp-load-{index}", uri, args.settle, args.seconds)
            print(f"| {label} | {count} | {megabytes:.0f} MB | {percent:.1f} % |")
    finally:
        harness.close()


if __name__ == "__main__":
    main()
