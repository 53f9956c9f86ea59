#!/usr/bin/env python3
"""Transcription in the application's real web view, measured: speed as a
multiple of real time (60 s and 930 s takes), the time from Stop to notes for a
60 s take transcribed as it was recorded, the longest stall of the page's
thread, and the web process's peak memory above its idle level.

Run by hand after a development build (never by the tests):
  python3 benchmarks/transcription_webview.py --build-dir build [--threads N] [--windows-per-run N]
The transcriber and its worker are bundled from web/src for the run (web/dist is
left alone); --threads and --windows-per-run fix the worker's settings to
compare them. The takes are our piano tune (FluidSynth), repeated to length,
handed to the page exactly as the app's export text."""
import argparse
import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "tunes"))
from bridge_test import JACK_SERVER, Harness  # noqa: E402
from render import render  # noqa: E402

RATE = 48000
TUNE = "piano_melody"


def export_text(pcm, folder):
    """The app's export text of 16-bit mono PCM bytes: FLAC in base64, in JSON."""
    raw, flac = os.path.join(folder, "take.raw"), os.path.join(folder, "take.flac")
    with open(raw, "wb") as f:
        f.write(pcm)
    subprocess.run(["flac", "--silent", "-f", "--force-raw-format", "--endian=little", "--sign=signed", "--channels=1",
                    "--bps=16", f"--sample-rate={RATE}", "-o", flac, raw], check=True)
    with open(flac, "rb") as f:
        return json.dumps({"data": base64.b64encode(f.read()).decode(), "mimeType": "audio/flac"})


def make_takes(page_root, work, threads, memory_loops):
    tune = render(TUNE, work)
    with wave.open(tune["wav"]) as w:
        once = w.readframes(w.getnframes())
    plan = []
    for seconds in (60, 930):
        pcm = (once * (seconds * RATE * 2 // len(once) + 1))[: seconds * RATE * 2]
        name = f"take-{seconds}.txt"
        with open(os.path.join(page_root, name), "w") as f:
            f.write(export_text(pcm, work))
        if seconds == 60:
            plan.append({"name": "parts alone", "take": name, "probe": True, "threads": threads})
        plan.append({"name": f"whole {seconds} s", "take": name})
        if seconds == 60:
            # What the page fetches while recording: the take so far, every 3 s.
            for i, upto in enumerate(range(3, seconds, 3), start=1):
                with open(os.path.join(page_root, f"{name}.part{i}"), "w") as f:
                    f.write(export_text(pcm[: upto * RATE * 2], work))
            plan.append({"name": f"live {seconds} s", "take": name, "live": True, "sliceSeconds": 3})
    if memory_loops:
        loops = [("analysis with a slow stand-in", "take-930.txt"), ("analysis with the model", "take-930.txt"),
                 ("analysis", "take-930.txt"), ("model", "take-60.txt"), ("decoding", "take-60.txt")]
        if memory_loops != "all":
            loops = [loop for loop in loops if loop[0] == memory_loops]
        plan = [{"name": f"{part} over and over", "take": take, "probe": True, "threads": threads,
                 "loop": {"part": part, "seconds": 60}} for part, take in loops]
    with open(os.path.join(page_root, "plan.json"), "w") as f:
        json.dump(plan, f)
    return plan


def web_process_of(pid):
    """The WebKitWebProcess among the app's descendants, or None."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                with open(f"/proc/{entry}/comm") as f:
                    children.setdefault(int(fields[1]), []).append((int(entry), f.read().strip()))
            except OSError:
                pass
    todo = [pid]
    while todo:
        for child, name in children.get(todo.pop(), []):
            if name.startswith("WebKitWebProces"):
                return child
            todo.append(child)
    return None


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


class PeakMemory(threading.Thread):
    """The process's peak resident memory, and its level every few seconds."""
    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak, self.running, self.timeline = pid, 0, True, []

    def run(self):
        started = time.time()
        while self.running:
            try:
                rss = rss_kib(self.pid)
            except OSError:
                return
            self.peak = max(self.peak, rss)
            if time.time() - started >= 5 * len(self.timeline):
                self.timeline.append(rss)
            time.sleep(0.05)


def port_in_use(port=8517):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def jack_server_running(name):
    """Whether a JACK server of that name runs (another end-to-end test's)."""
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if args and os.path.basename(args[0]) == b"jackd" and name.encode() in args:
            return True
    return False


def wait_for_other_tests(minutes=20):
    """Other end-to-end tests use the same page port and JACK server name: waits until neither is in use."""
    deadline = time.time() + 60 * minutes
    while port_in_use() or jack_server_running(JACK_SERVER):
        if time.time() > deadline:
            raise TimeoutError("the page port or the JACK server stayed in use")
        time.sleep(1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    parser.add_argument("--threads", type=int, help="model threads (default: as the worker decides)")
    parser.add_argument("--windows-per-run", type=int, help="windows per model run (default: the worker's)")
    parser.add_argument("--memory-loops", nargs="?", const="all",
                        help="instead, a minute or so each, to watch memory: the 930 s take's analysis with the"
                             " model and with a stand-in for it, the model alone, decoding and resampling alone (or the one named)")
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    app = os.path.join(build, "QuorvelTranscriptionPlugin_artefacts", "Release", "Standalone", "Quorvel Transcription Plugin")
    harness = Harness(app, os.path.join(build, "tests", "jack_tone"))
    try:
        shutil.rmtree(harness.page_root)
        settings = []
        if args.threads:
            settings += ["--threads", str(args.threads)]
        if args.windows_per_run:
            settings += ["--windows-per-run", str(args.windows_per_run)]
        subprocess.run(["node", os.path.join(HERE, "webview", "bundle.mjs"), harness.page_root, *settings], check=True)
        for f in ("index.html", "bench.js"):
            shutil.copy(os.path.join(HERE, "webview", f), harness.page_root)
        work = tempfile.mkdtemp(dir=harness.tmp)
        plan = make_takes(harness.page_root, work, args.threads, args.memory_loops)
        wait_for_other_tests()
        harness.start_jack()
        harness.start_server()
        process = harness.start_app("qtp-tone")
        started = harness.wait_for_report("started", timeout=120)
        web = web_process_of(process.pid)
        time.sleep(2)
        idle = rss_kib(web)
        print(f"web view: cross-origin isolated {started['crossOriginIsolated']}, {started['cores']} cores; "
              f"web process idle at {idle / 1024:.0f} MB")
        for step in plan:
            monitor = PeakMemory(web)
            monitor.start()
            results = harness.wait_for_report(step["name"], timeout=1800)
            monitor.running = False
            monitor.join()
            if "error" in results:
                print(f"{step['name']}: failed: {results['error']}")
                continue
            seconds = int(step["take"].split("-")[1].split(".")[0])
            line = {"step": step["name"], **results, "peakAboveIdleMB": round((monitor.peak - idle) / 1024),
                    "aboveIdleEvery5sMB": [round((rss - idle) / 1024) for rss in monitor.timeline],
                    "threadsFixed": args.threads, "windowsPerRunFixed": args.windows_per_run}
            if "ms" in results and not step.get("probe"):
                line["timesRealTime"] = round(seconds / (results["ms"] / 1000), 1)
            print(json.dumps(line))
        harness.wait_for_report("done", timeout=60)
    finally:
        harness.close()


if __name__ == "__main__":
    main()
