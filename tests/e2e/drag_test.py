"""End-to-end test of dragging a MIDI file out of the window: the real
application under Xvfb shows a page whose box calls dragMidi on press and
move; xdotool presses in the page, moves onto a GTK drop target of ours (its
own process and window) and releases. The target must receive the file's URI
for copying, and the file, in the user's cache folder, must hold exactly the
bytes the page sent. Without a session bus no portal transfer is offered. The
page also calls dragMidi on its own, as a hostile page could: with the button
down outside the application's window, or up, or pressed outside and held
while the pointer moves over the page, nothing may start."""
import argparse
import base64
import glob
import os
import queue
import stat
import subprocess
import sys
import threading
import time
from urllib.parse import unquote, urlsplit

sys.path.insert(0, os.path.dirname(__file__))
import x11  # noqa: E402
from bridge_test import APP_NAME, Harness  # noqa: E402

TARGET_AT = (10, 10)   # the drop target's window, left of the centred app window
REFUSING_AT = (10, 400)  # a target that takes none of the offered types
NAMES = ["Übung ✓ – 歌.mid", "nowhere.mid", "refused.mid", "take 2.mid"]

# Calls the page makes on its own: where button 1 went down (None: it stays
# up) and where the pointer is when the page calls. None may start a drag.
UNPROMPTED = [
    ("button down over another application's window", "target", "target"),
    ("button down over the bare desktop", "desktop", "desktop"),
    ("no button down, pointer over the page", None, "page"),
    ("button down over another application's window, held over the page", "target", "page"),
    ("button down over the bare desktop, held over the page", "desktop", "page"),
]


class DropTarget:
    def __init__(self, harness, program, title, place, accepted_type="text/uri-list", sandbox=()):
        """sandbox: a command line (bwrap and its options) that the target runs inside."""
        self.process = harness.start([*sandbox, program, title, *map(str, place), accepted_type],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        assert self.next_line(20) == "ready", "the drop target did not start"

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def next_line(self, timeout):
        return self.lines.get(timeout=timeout)

    def next_drop(self, timeout=15):
        """The lines of one drop, up to its "end"."""
        drop = []
        while not drop or drop[-1] != "end":
            drop.append(self.next_line(timeout))
        return drop


def xdotool(harness, *args):
    subprocess.run(["xdotool", *map(str, args)], env=harness.env(), check=True)


def move(harness, start, end, steps=12):
    """Moves the pointer from start to end in steps, as a hand does."""
    for i in range(1, steps + 1):
        x = start[0] + (end[0] - start[0]) * i // steps
        y = start[1] + (end[1] - start[1]) * i // steps
        xdotool(harness, "mousemove", x, y)
        time.sleep(0.05)


def gesture(harness, start, end):
    """Press in the page, move in steps to end and release there."""
    xdotool(harness, "mousemove", *start)
    time.sleep(0.2)
    xdotool(harness, "mousedown", 1)
    move(harness, start, end)
    time.sleep(0.5)  # the source hears the target's answer to the last position
    xdotool(harness, "mouseup", 1)


def unprompted_drag(harness, index, press_at, call_at, release_at):
    """The page calls dragMidi while the pointer is at call_at, button 1 held
    since a press at press_at (None: not pressed); a held button is then
    released over release_at, where a drag that wrongly started would drop."""
    xdotool(harness, "mousemove", *(press_at or call_at))
    if press_at:
        time.sleep(0.2)
        xdotool(harness, "mousedown", 1)
        move(harness, press_at, call_at)
    with open(os.path.join(harness.page_root, f"unprompted{index}.txt"), "w") as f:
        f.write(f"unprompted {index}.mid")
    answer = harness.wait_for_report(f"unprompted{index}")["answer"]
    if press_at:
        move(harness, call_at, release_at)
        time.sleep(0.5)
        xdotool(harness, "mouseup", 1)
    return answer


PLAIN_TYPES = ["text/uri-list", "text/plain", "UTF8_STRING"]
PORTAL_TYPE = "application/vnd.portal.filetransfer"


def lines_with(drop, prefix):
    return [line[len(prefix):] for line in drop if line.startswith(prefix)]


def offered_types(drop):
    return lines_with(drop, "types ")[0].split()


def read_by_target(drop, path):
    """The bytes the drop target read from path (inside its own sandbox, if any)."""
    for i, line in enumerate(drop):
        if line == "file " + path:
            following = drop[i + 1]
            assert following.startswith("bytes "), following
            return base64.b64decode(following[6:], validate=True)
    raise AssertionError(f"the target did not open {path}: {drop}")


def check_dropped_file(drop, sent, folder):
    """The URI names the page's file in folder, and the target read exactly the page's bytes through it."""
    uris = lines_with(drop, "uri ")
    assert len(uris) == 1 and "action copy" in drop, drop
    parts = urlsplit(uris[0])
    assert parts.scheme == "file" and parts.netloc == "", uris[0]
    path = unquote(parts.path, encoding="utf-8", errors="strict")
    assert os.path.dirname(path) == folder, (path, folder)
    assert os.path.basename(path) == sent["name"], (path, sent["name"])
    assert read_by_target(drop, path) == base64.b64decode(sent["data"], validate=True)
    return path


def no_session_bus(harness):
    """Environment without any session bus: no portal can be offered."""
    runtime = os.path.join(harness.tmp, "runtime-without-bus")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    return {"DBUS_SESSION_BUS_ADDRESS": "", "XDG_RUNTIME_DIR": runtime}


def app_home(harness):
    homes = glob.glob(os.path.join(harness.tmp, "home-*"))
    assert len(homes) == 1, homes
    return homes[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--drop-target", required=True)
    args = parser.parse_args()

    harness = Harness(args.app, tone=None)
    try:
        harness.start_server()
        target = DropTarget(harness, args.drop_target, "QTP Drop Target", TARGET_AT)
        refusing = DropTarget(harness, args.drop_target, "QTP Refusing Target", REFUSING_AT, "application/x-other")
        # An empty XDG_CACHE_HOME counts as unset: the files go to ~/.cache.
        app = harness.start_app("none", env={"XDG_CACHE_HOME": "", **no_session_bus(harness)})
        folder = os.path.join(app_home(harness), ".cache", "quorvel-transcription-plugin", "midi")
        harness.go("drag\n" + "\n".join(NAMES))
        harness.wait_for_report("drag-ready", timeout=60)
        wx, wy, _, _ = x11.app_window_geometry(harness.server.display, APP_NAME, app.pid)

        in_page = (wx + 150, wy + 150)
        on_target = (TARGET_AT[0] + 130, TARGET_AT[1] + 130)
        places = {"target": on_target, "desktop": (wx // 2, 900), "page": in_page}

        for index, (what, press_at, call_at) in enumerate(UNPROMPTED):
            answer = unprompted_drag(harness, index, places.get(press_at), places[call_at], on_target)
            assert answer == "error_no_drag_gesture", f"{what}: {answer}"
        time.sleep(1)
        assert target.lines.empty(), "no drop from a refused drag"

        # A non-ASCII name, dropped onto the target.
        gesture(harness, in_page, on_target)
        sent = harness.wait_for_report("drag0")
        assert sent["answer"] == "ok", sent
        drop = target.next_drop()
        check_dropped_file(drop, sent, folder)
        assert offered_types(drop) == PLAIN_TYPES, drop
        assert stat.S_IMODE(os.stat(folder).st_mode) == 0o700

        # Released over no drop target: the drag ends and nothing is dropped.
        gesture(harness, in_page, (wx // 2, 900))
        assert harness.wait_for_report("drag1")["answer"] == "ok"

        # Released over a target that takes none of the types: nothing is dropped.
        gesture(harness, in_page, (REFUSING_AT[0] + 130, REFUSING_AT[1] + 130))
        assert harness.wait_for_report("drag2")["answer"] == "ok"

        # The next drag works as the first did.
        gesture(harness, in_page, on_target)
        sent = harness.wait_for_report("drag3")
        assert sent["answer"] == "ok", sent
        drop = target.next_drop()
        check_dropped_file(drop, sent, folder)
        time.sleep(1)
        assert target.lines.empty() and refusing.lines.empty(), "one drop for each release over the target"
        assert app.poll() is None, "the application keeps running"
        print("drag test passed")
    finally:
        harness.close()


if __name__ == "__main__":
    main()
