"""End-to-end test of a take transcribed for real: the application under Xvfb
shows the built page (web/dist), a JACK client of ours plays a piano tune
rendered from our own MIDI into the application's input, the test clicks
Record and Stop in the page, the page transcribes the take by itself, and
the MIDI file dragged from the page's box onto a drop target of ours must
hold the tune's notes (note F1 at least 0.8) under a name that tells when
the take was recorded."""
import argparse
import datetime
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from urllib.parse import unquote, urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "tunes")]
import x11  # noqa: E402
from bridge_test import APP_NAME, ROOT, Harness  # noqa: E402
from drag_test import DropTarget, app_home, gesture, lines_with, no_session_bus, read_by_target  # noqa: E402
from midi_files import read_notes  # noqa: E402
from note_f1 import aligned_note_f1  # noqa: E402
from render import render  # noqa: E402

TUNE = "piano_melody"
MIN_F1 = 0.8
TARGET_AT = (10, 10)  # the drop target's window, left of the centred app window
FILE_NAME = re.compile(r"Take (\d{4}-\d\d-\d\d \d\d-\d\d)\.mid")


class Page:
    """The real page as the test server serves it, with the test's probe
    (transcription_probe.js) loaded before the page's own module."""

    def __init__(self, harness):
        self.harness, self.requests, self.offset = harness, 0, None
        dist = os.path.join(ROOT, "web", "dist")
        if not os.path.isfile(os.path.join(dist, "index.html")):
            raise SystemExit("web/dist has no page: build it first (node web/build.mjs)")
        shutil.rmtree(harness.page_root)
        shutil.copytree(dist, harness.page_root)
        shutil.copy(os.path.join(HERE, "transcription_probe.js"), harness.page_root)
        index = os.path.join(harness.page_root, "index.html")
        with open(index, encoding="utf-8") as f:
            html = f.read()
        at = html.index("<script")
        with open(index, "w", encoding="utf-8") as f:
            f.write(html[:at] + '<script src="transcription_probe.js"></script>\n  ' + html[at:])

    def event(self, name, timeout, where=lambda report: True):
        """The first report of this event that satisfies `where`."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(self.harness.reports):
                with open(self.harness.reports, encoding="utf-8") as f:
                    for line in f:
                        report = json.loads(line)
                        if report.get("event") == name and where(report):
                            return report
            time.sleep(0.2)
        raise TimeoutError(f"no {name} report from the page")

    def ask(self, what):
        self.requests += 1
        with open(os.path.join(self.harness.page_root, "probe.txt"), "w") as f:
            f.write(f"{self.requests} {what}")
        return str(self.requests)

    def find_offset(self, window):
        """Screen position of the page's (0, 0), from a pointer movement the page saw."""
        wx, wy, _, _ = window
        request = self.ask("pointer")
        deadline = time.time() + 20
        for step in range(1000):
            at = (wx + 40 + step % 2, wy + 40)
            xdotool(self.harness, "mousemove", *at)
            try:
                seen = self.event("pointer", 0.3, lambda r: r["request"] == request)
                self.offset = (at[0] - seen["x"], at[1] - seen["y"])
                return
            except TimeoutError:
                if time.time() > deadline:
                    raise

    def screen_position(self, element_id):
        """Where element_id's centre is on the screen, once the page has scrolled it into view."""
        request = self.ask(element_id)
        place = self.event("place", 20, lambda r: r["request"] == request)
        assert "missing" not in place, f"the page has no #{element_id}"
        time.sleep(0.3)  # the scroll is painted
        return round(self.offset[0] + place["x"]), round(self.offset[1] + place["y"])

    def click(self, element_id):
        xdotool(self.harness, "mousemove", *self.screen_position(element_id))
        time.sleep(0.2)
        xdotool(self.harness, "click", "1")


def xdotool(harness, *args):
    subprocess.run(["xdotool", *map(str, args)], env=harness.env(), check=True)


def check_file_name(name, recording_began, recording_confirmed):
    """The name tells the local minute the take's recording started."""
    match = FILE_NAME.fullmatch(name)
    assert match, f"file name {name!r} is not 'Take YYYY-MM-DD HH-MM.mid'"
    minutes = {moment.strftime("%Y-%m-%d %H-%M") for moment in (recording_began, recording_confirmed)}
    assert match.group(1) in minutes, (name, minutes)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--player", required=True, help="the jack_wav helper")
    parser.add_argument("--drop-target", required=True)
    args = parser.parse_args()

    harness = Harness(args.app, args.player)
    try:
        tune = render(TUNE, harness.tmp)
        page = Page(harness)
        harness.start_server()
        harness.start_jack(signal=[tune["wav"]])
        player = harness.processes[-1]
        target = DropTarget(harness, args.drop_target, "QTP Drop Target", TARGET_AT)
        app = harness.start_app("qtp-tone", env={"XDG_CACHE_HOME": "", **no_session_bus(harness)})
        folder = os.path.join(app_home(harness), ".cache", "quorvel-transcription-plugin", "midi")
        page.event("info", 60)  # the page has loaded and asked the app about itself
        page.find_offset(x11.app_window_geometry(harness.server.display, APP_NAME, app.pid))

        began = datetime.datetime.now()
        page.click("record")
        page.event("startRecording", 20, lambda r: r["result"] == "recording_started")
        confirmed = datetime.datetime.now()
        time.sleep(1.0)
        player.send_signal(signal.SIGUSR1)
        assert player.stdout.readline().strip() == "done", "the tune was not played"
        time.sleep(0.5)  # the last block reaches the recording
        page.click("stop")
        page.event("stopRecording", 20, lambda r: r["result"] == "recording_stopped")
        transcribed = page.event("transcribed", 240)
        print(f"{TUNE}: {tune['seconds']:.1f} s tune, transcribed into {transcribed['noteCount']} notes "
              f"in {transcribed['ms']} ms page-side")

        gesture(harness, page.screen_position("midi-drag"), (TARGET_AT[0] + 130, TARGET_AT[1] + 130))
        dragged = page.event("dragMidi", 20)
        assert dragged["result"] == "ok", dragged
        drop = target.next_drop()
        uris = lines_with(drop, "uri ")
        assert len(uris) == 1 and "action copy" in drop, drop
        path = unquote(urlsplit(uris[0]).path)
        assert os.path.dirname(path) == folder, (path, folder)
        assert os.path.basename(path) == dragged["fileName"], (path, dragged["fileName"])
        check_file_name(dragged["fileName"], began, confirmed)

        midi = os.path.join(harness.tmp, "dropped.mid")
        with open(midi, "wb") as f:
            f.write(read_by_target(drop, path))
        notes = read_notes(midi)
        assert len(notes) == dragged["noteCount"] == transcribed["noteCount"], (len(notes), dragged, transcribed)
        # The tune began a second or so into the take, after the Record click.
        precision, recall, f1, lead = aligned_note_f1(tune["notes"], notes, latest_start=30)
        print(f"note F1 {f1:.3f} (precision {precision:.3f}, recall {recall:.3f}) of {len(notes)} notes "
              f"against {len(tune['notes'])}, the tune starting {lead:.3f} s into the take")
        assert f1 >= MIN_F1, f"note F1 {f1:.3f} is below {MIN_F1}"
        assert app.poll() is None, "the application keeps running"
        print("transcription test passed")
    except BaseException:
        if os.path.exists(harness.reports):  # what the page saw, to tell where it went wrong
            with open(harness.reports, encoding="utf-8") as f:
                print("page reports:\n" + f.read(), file=sys.stderr)
        raise
    finally:
        harness.close()


if __name__ == "__main__":
    main()
