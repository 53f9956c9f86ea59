"""Processor time of the idle application, per thread: its page loaded and
nothing recorded (Xvfb, JACK's dummy backend), first with its device running,
then with the JACK server gone (the application waiting for it to come
back). Each thread of the main process, and each process it started (the web
view's helper and WebKit's processes), as a share of one core over the
measured seconds. The client page served is the built page (web/dist)
unless --page names another. Run by hand, on a quiet machine (say what the load was):

    python3 benchmarks/app_idle_cpu.py \\
        --app "build/QuorvelTranscriptionPlugin_artefacts/Release/Standalone/Quorvel Transcription Plugin" \\
        --tone build/tests/jack_tone
"""
import argparse
import collections
import glob
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import bridge_test  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def stat_fields(path):
    """The name and the fields after it of a /proc stat file (a name may hold spaces and brackets)."""
    with open(path) as f:
        text = f.read()
    return text[text.index("(") + 1:text.rindex(")")], text[text.rindex(")") + 2:].split()


def descendants(pid):
    """The processes under pid, not pid itself."""
    children = collections.defaultdict(list)
    for path in glob.glob("/proc/[0-9]*/stat"):
        try:
            _, fields = stat_fields(path)
        except (OSError, ValueError):
            continue
        children[int(fields[1])].append(int(path.split("/")[2]))
    found, todo = [], list(children[pid])
    while todo:
        child = todo.pop()
        found.append(child)
        todo.extend(children[child])
    return found


def ticks(pid):
    """{(process, thread): ticks} of the main process's threads and of every process under it, whole."""
    result = {}
    for path in glob.glob(f"/proc/{pid}/task/*/stat"):
        try:
            name, fields = stat_fields(path)
        except (OSError, ValueError):
            continue
        result[("main", f"{name} [{path.split('/')[4]}]")] = int(fields[11]) + int(fields[12])
    for child in descendants(pid):
        try:
            name, fields = stat_fields(f"/proc/{child}/stat")
        except (OSError, ValueError):
            continue
        result[(f"{name} [{child}]", "whole process")] = int(fields[11]) + int(fields[12])
    return result


def measure(pid, seconds):
    before, started = ticks(pid), time.time()
    time.sleep(seconds)
    after, elapsed = ticks(pid), time.time() - started
    return {key: (after[key] - before.get(key, 0)) / CLOCK_TICKS / elapsed for key in after}


def report(title, shares, load):
    print(f"\n{title} (load average {load:.2f} at the end)")
    main = sum(share for (process, _), share in shares.items() if process == "main")
    helpers = sum(share for (process, _), share in shares.items() if process != "main")
    for (process, thread), share in sorted(shares.items(), key=lambda item: -item[1]):
        if share > 0:
            print(f"  {share:7.3%}  {process}: {thread}")
    print(f"  main process {main:.3%} of a core, the processes it started {helpers:.3%}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--tone", required=True)
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--page", default=os.path.join(bridge_test.ROOT, "web", "dist"),
                        help="the folder served as the client page: the built page, or tests/e2e/page (which polls the server)")
    parser.add_argument("--settle", type=float, default=15.0, help="seconds for the device to open and the page to load")
    args = parser.parse_args()

    harness = bridge_test.Harness(args.app, args.tone)
    try:
        shutil.rmtree(harness.page_root)
        shutil.copytree(args.page, harness.page_root)
        harness.start_server()
        first = len(harness.processes)
        harness.start_jack()
        jack, tone = harness.processes[first], harness.processes[-1]
        app = harness.start_app("qtp-tone")
        time.sleep(args.settle)
        report("device running", measure(app.pid, args.seconds), os.getloadavg()[0])
        for process in (tone, jack):
            harness.stop(process)
        time.sleep(5)  # the device noticed as gone, the reopener at its longest interval
        report("JACK server gone", measure(app.pid, args.seconds), os.getloadavg()[0])
        assert app.poll() is None, "the application died"
    finally:
        harness.close()


if __name__ == "__main__":
    main()
