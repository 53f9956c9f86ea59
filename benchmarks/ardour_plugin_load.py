"""What one instance of the plugin costs Ardour's full GUI: memory (proportional
set size) and processor time of Ardour and every process it started (the web
view's helper and WebKit's processes), idle, transport stopped, on a JACK
server with the dummy backend under Xvfb with openbox, with the plugin's editor
closed and open. The reference in the same run is the same session with
Ardour's own a-delay on the track instead. Run by hand, on a quiet machine,
after building (the development build: its editor loads the tests' page):

    A=build/QuorvelTranscriptionPlugin_artefacts/Release
    python3 benchmarks/ardour_plugin_load.py --lv2-bundle "$A/LV2/Quorvel Transcription Plugin.lv2" \\
        --vst3-bundle "$A/VST3/Quorvel Transcription Plugin.vst3" --tone build/tests/jack_tone
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
import ardour_gui_drag_test as gui  # noqa: E402
import bridge_test  # noqa: E402
from ardour_test import LV2_URI, PLUGIN_NAME, find_ardour, run as run_host  # noqa: E402
from plugin_load import cpu_ticks, proportional_kb  # noqa: E402
from quit_signal_test import family  # noqa: E402

REFERENCE_URI = "urn:ardour:a-delay"
TICKS = os.sysconf("SC_CLK_TCK")


def measure(pid, seconds):
    """(processes, median memory in MB, processor time in % of one core) of pid's family."""
    before = sum(cpu_ticks(p) for p in family(pid))
    memory, count = [], 0
    for _ in range(int(seconds)):
        members = family(pid)
        count = max(count, len(members))
        memory.append(sum(proportional_kb(p) for p in members))
        time.sleep(1)
    used = sum(cpu_ticks(p) for p in family(pid)) - before
    return count, statistics.median(memory) * 1024 / 1e6, 100.0 * used / TICKS / seconds


def open_in_ardour(harness, args, kind, plugin_id, version, tool, scanner):
    """Ardour's GUI on a fresh session with a stereo track and plugin_id on it: (process, main window)."""
    home = os.path.join(harness.tmp, "home-" + kind)
    config = os.path.join(home, ".config", f"ardour{version}")
    os.makedirs(config)
    open(os.path.join(config, f".a{version}"), "w").close()
    with open(os.path.join(config, "config"), "w") as f:
        f.write(gui.CONFIG)
    env = dict(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
               LV2_PATH=os.path.dirname(os.path.abspath(args.lv2_bundle)) + ":/usr/lib/lv2",
               VST3_PATH=os.path.dirname(os.path.abspath(args.vst3_bundle)))
    host_env = harness.env(**env)
    if kind == "VST3":
        run_host([scanner, "-f", os.path.abspath(args.vst3_bundle)],
                 dict(host_env, LD_LIBRARY_PATH=f"/usr/lib/ardour{version}"), timeout=120)
    session = os.path.join(harness.tmp, "session-" + kind)
    plugin_type = "VST3" if kind == "VST3" else "LV2"
    _, output = run_host([tool, os.path.join(HERE, "..", "tests", "e2e", "ardour_gui_session.lua")],
                         dict(host_env, QTP_SESSION_DIR=session, QTP_PLUGIN_TYPE=plugin_type, QTP_PLUGIN_ID=plugin_id),
                         timeout=120)
    if "qtp\tdone" not in output:
        raise RuntimeError(f"the session was not made:\n{output[-2000:]}")
    ardour = harness.start(["ardour", "-a", "-n", os.path.join(session, gui.SESSION + ".ardour")], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    main = gui.wait_for(harness, rf"^\*?{gui.SESSION} - Ardour$", answer=True)
    gui.settle(harness)
    return ardour, main


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lv2-bundle", required=True)
    parser.add_argument("--vst3-bundle", required=True)
    parser.add_argument("--tone", required=True)
    parser.add_argument("--seconds", type=float, default=20)
    args = parser.parse_args()
    version, tool, scanner = find_ardour()
    bridge_test.JACK_SERVER = f"qtp-ardour-load-{os.getpid()}"
    rows = []
    for kind, plugin_id in (("a-delay", REFERENCE_URI), ("LV2", LV2_URI), ("VST3", PLUGIN_NAME)):
        for attempt in range(3):  # Ardour sometimes loses JACK as the editor opens
            try:
                rows += measure_kind(args, kind, plugin_id, version, tool, scanner)
                break
            except gui.Failure as failure:
                print(f"{kind}, attempt {attempt + 1}: {failure}", file=sys.stderr)
    print("| Ardour with | Processes | Memory (PSS) | Processor time (of one core) |\n|---|---|---|---|")
    for name, count, memory, cpu in rows:
        print(f"| {name} | {count} | {memory:.0f} MB | {cpu:.1f} % |")


def measure_kind(args, kind, plugin_id, version, tool, scanner):
    """The rows for one plugin: editor closed, and (not for the reference) open."""
    rows = []
    harness = bridge_test.Harness(None, args.tone)
    try:
        harness.start_server()
        gui.start_jack(harness)
        harness.go("plugin:1")
        harness.start(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ardour, main_window = open_in_ardour(harness, args, kind, plugin_id, version, tool, scanner)
        time.sleep(5)
        rows.append((f"{kind}, editor closed", *measure(ardour.pid, args.seconds)))
        if kind == "a-delay":
            return rows
        gui.xdo(harness, "windowactivate", "--sync", main_window)
        gui.xdo(harness, "key", "alt+m")
        time.sleep(2)
        entry = gui.find_colour(harness, gui.geometry(harness, main_window), gui.PROCESSOR_COLOUR)
        gui.click(harness, *entry, double=True)
        gui.wait_for(harness, rf"^Take Track: {PLUGIN_NAME}", timeout=30)
        harness.wait_for_report("drag-ready", timeout=90)  # the page loaded, recorded and exported 1 s
        time.sleep(5)
        rows.append((f"{kind}, editor open", *measure(ardour.pid, args.seconds)))
    finally:
        harness.close()
    return rows


if __name__ == "__main__":
    main()
