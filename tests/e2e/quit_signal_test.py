"""End-to-end test of quitting by signal: the real application under Xvfb with
a JACK server (dummy backend) and its client page loaded gets SIGTERM (what a
desktop session sends at logout), SIGHUP or SIGINT. It must quit as its close
button does: exit status 0 within seconds, the settings file written, and no
process of its own left behind (the web view's helper process and WebKit's
processes included). A second signal while it quits must not cut that short."""
import argparse
import os
import signal
import sys
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(__file__))
import x11  # noqa: E402
from bridge_test import APP_NAME, Harness  # noqa: E402

QUIT_WITHIN_S = 8
HELPER_FLAG = "--juce-gtkwebkitfork-child"

# What is sent to the running application, in order.
CASES = [
    ("SIGTERM", [signal.SIGTERM]),
    ("SIGHUP", [signal.SIGHUP]),
    ("SIGINT", [signal.SIGINT]),
    ("SIGTERM, then SIGINT while quitting", [signal.SIGTERM, signal.SIGINT]),
]


def processes():
    """pid -> (state, ppid, session, command line) of every process."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
        # The command name in parentheses may itself hold spaces and parentheses.
        fields = stat[stat.rindex(")") + 2:].split()
        found[int(entry)] = (fields[0], int(fields[1]), int(fields[3]), command or stat[stat.index("(") + 1:stat.rindex(")")])
    return found


def family(pid):
    """The processes of pid's session and all its descendants, pid included."""
    table = processes()
    members = {p for p, (_, _, session, _) in table.items() if session == pid} | {pid}
    grew = True
    while grew:
        children = {p for p, (_, ppid, _, _) in table.items() if ppid in members} - members
        members |= children
        grew = bool(children)
    return {p: table[p] for p in members if p in table}


def label(pid, command, app_pid):
    if pid == app_pid:
        return "application"
    if HELPER_FLAG in command:
        return "web view helper"
    return os.path.basename(command.split()[0])


def still_running(pids):
    """Those of pids that still exist and are not zombies waiting to be reaped."""
    table = processes()
    return {p: table[p] for p in pids if p in table and table[p][0] != "Z"}


def run_case(harness, name, signals):
    app = harness.start_app("qtp-tone")
    # The harness starts it with a fresh home (the newest) holding only the audio setup.
    home = max((e.path for e in os.scandir(harness.tmp) if e.name.startswith("home-")), key=os.path.getctime)
    settings = os.path.join(home, "." + APP_NAME, APP_NAME + ".settings")
    try:
        x11.app_window_geometry(harness.server.display, APP_NAME, app.pid)
        harness.go("probe")
        assert harness.wait_for_report("probe") == {"hasAudioInput": "true"}, name

        # The page is up: the helper and WebKit's processes exist by now.
        deadline = time.time() + 20
        while True:
            members = family(app.pid)
            commands = [command for _, _, _, command in members.values()]
            if any(HELPER_FLAG in c for c in commands) and any("WebKitWebProcess" in c for c in commands):
                break
            assert time.time() < deadline, f"{name}: no web view processes among {commands}"
            time.sleep(0.2)

        started = time.monotonic()
        for index, number in enumerate(signals):
            if index:
                time.sleep(0.05)  # the first is being handled by now
            os.kill(app.pid, number)
        status = app.wait(timeout=QUIT_WITHIN_S + 5)
        took = time.monotonic() - started
        assert status == 0, f"{name}: exit status {status}"
        assert took < QUIT_WITHIN_S, f"{name}: quitting took {took:.1f} s"

        left = {}
        deadline = time.time() + 5
        while time.time() < deadline:
            left = still_running(members)
            if not left:
                break
            time.sleep(0.2)
        all_gone = time.monotonic() - started
        assert not left, f"{name}: left behind: " + "; ".join(
            f"{p} [{state}] {command}" for p, (state, _, _, command) in sorted(left.items()))

        values = {v.get("name"): v.get("val") for v in ET.parse(settings).getroot().iter("VALUE")}
        for key in ("audioSetup", "shouldMuteInput", "filterState", "windowX", "windowY"):
            assert key in values, f"{name}: {key} missing from {sorted(values)}"
        gone = sorted(label(pid, command, app.pid) for pid, (_, _, _, command) in members.items())
        print(f"{name}: exit status 0 after {took:.2f} s, settings written; "
              f"{', '.join(gone)} gone after {all_gone:.2f} s")
    finally:
        harness.stop(app)
        for path in (os.path.join(harness.page_root, "go.txt"), harness.reports):
            if os.path.exists(path):
                os.remove(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--tone", required=True)
    args = parser.parse_args()

    harness = Harness(args.app, args.tone)
    try:
        harness.start_server()
        harness.start_jack()
        for name, signals in CASES:
            run_case(harness, name, signals)
        print("quit signal test passed")
    finally:
        harness.close()


if __name__ == "__main__":
    main()
