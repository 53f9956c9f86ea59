"""End-to-end test of a take transcribed for real: the application under Xvfb
shows the built page (web/dist), a JACK client of ours plays a piano tune
rendered from our own MIDI into the application's input, the test clicks
Record and Stop in the page, the page transcribes the take by itself, and
the MIDI file dragged from the page's box onto a drop target of ours must
hold the tune's notes (note F1 at least 0.8) under a name that tells when
the take was recorded.

The JACK server waits for every client each cycle (synchronous mode). In
its default mode, on a busy machine without real time, a cycle that the
player or the application starts late is skipped: the take loses that
block (about 11 ms), every later note comes that much earlier, and a few
such losses put the tune's second half outside the 50 ms onset tolerance.

With --offline-app, the offline release's application then does the same
with no page server at all: its window shows the page it carries, which is
the same document, so the test clicks where the served page had its buttons
(the windows must be the same size, and the Record button must look the
same), sees each click take effect on the screen, and tries the drag every
few seconds until the drop target receives the file."""
import argparse
import datetime
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import time
from html import escape
from urllib.parse import unquote, urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "tunes")]
import x11  # noqa: E402
from bridge_test import APP_NAME, PORT, ROOT, Harness  # noqa: E402
from drag_test import DropTarget, app_home, gesture, lines_with, no_session_bus, read_by_target  # noqa: E402
from midi_files import read_notes  # noqa: E402
from audio_file_steps import save_midi, transcribe_audio_files  # noqa: E402
from note_editing import check_edited, edit_on_roll  # noqa: E402
from note_f1 import aligned_note_f1  # noqa: E402
from render import render  # noqa: E402

TUNE = "piano_melody"
MIN_F1 = 0.8
TARGET_AT = (10, 10)  # the drop target's window, left of the centred app window
FILE_NAME = re.compile(r"Take (\d{4}-\d\d-\d\d \d\d-\d\d-\d\d)\.mid")
LOOK = (28, 10)  # the part of a button around its centre that shows whether it is enabled
PARKED = (40, 40)  # where in the window the pointer waits while the test looks at the page


class Page:
    """The real page as the test server serves it, with the test's probe
    (transcription_probe.js) loaded before the page's own module."""

    def __init__(self, harness, search=""):
        """search: added to the page's query (the probe adds it as the page opens)."""
        self.harness, self.requests, self.offset, self.window = harness, 0, None, None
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
            f.write(html[:at] + f'<script src="transcription_probe.js" data-search="{escape(search)}"></script>\n  '
                    + html[at:])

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
        self.window = window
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

    def reloaded(self, timeout):
        """Waits until the page loaded again has set itself up (its second "info" report)."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            with open(self.harness.reports, encoding="utf-8") as f:
                if sum(json.loads(line).get("event") == "info" for line in f) >= 2:
                    return
            time.sleep(0.2)
        raise TimeoutError("the page did not load again")

    def place(self, element_id):
        request = self.ask(element_id)
        place = self.event("place", 20, lambda r: r["request"] == request)
        assert "missing" not in place, f"the page has no #{element_id}"
        return place

    def screen_position(self, element_id):
        """Where element_id's centre is on the screen, once the page has scrolled it into view."""
        place = self.place(element_id)
        time.sleep(0.3)  # the scroll is painted
        return round(self.offset[0] + place["x"]), round(self.offset[1] + place["y"])

    def window_position(self, element_id):
        """Where element_id's centre is in the window as the page opens, unscrolled."""
        place = self.place(element_id)
        assert place["scrollX"] == 0 and place["scrollY"] == 0, \
            f"#{element_id} is out of view as the page opens: {place}"
        return (round(self.offset[0] + place["x"]) - self.window[0],
                round(self.offset[1] + place["y"]) - self.window[1])

    def click(self, element_id):
        xdotool(self.harness, "mousemove", *self.screen_position(element_id))
        time.sleep(0.2)
        xdotool(self.harness, "click", "1")


def xdotool(harness, *args):
    subprocess.run(["xdotool", *map(str, args)], env=harness.env(), check=True)


class Layout:
    """Where the page's controls are in the application's window, and how the
    Record button looks there before a take, as the served page showed them."""

    def __init__(self, page, harness):
        self.size = page.window[2:]
        self.places = {}
        park(harness, page.window)
        self.idle_record = settled_look(harness, page.window, self.place(page, "record"))

    def place(self, page, element_id):
        self.places[element_id] = page.window_position(element_id)
        return self.places[element_id]


def park(harness, window):
    xdotool(harness, "mousemove", window[0] + PARKED[0], window[1] + PARKED[1])
    time.sleep(0.2)


def look(harness, window, place):
    x, y = window[0] + place[0] - LOOK[0] // 2, window[1] + place[1] - LOOK[1] // 2
    return x11.screen_pixels(harness.server.display, x, y, *LOOK)


def settled_look(harness, window, place, timeout=10):
    """How the spot looks once two looks half a second apart agree."""
    seen = look(harness, window, place)
    deadline = time.time() + timeout
    while time.time() < deadline:
        time.sleep(0.5)
        now = look(harness, window, place)
        if now == seen:
            return now
        seen = now
    raise TimeoutError(f"the page at {place} keeps changing")


def wait_for_idle_page(harness, window, layout, timeout=90):
    """The page has loaded once its Record button looks as the served page's did."""
    park(harness, window)
    deadline = time.time() + timeout
    while look(harness, window, layout.places["record"]) != layout.idle_record:
        assert time.time() < deadline, "the page never showed its Record button where the served page had it"
        time.sleep(0.5)


def click_and_see(harness, window, place, what):
    """Clicks the button at place and waits until it looks different (it gets
    disabled): the page heard the click."""
    xdotool(harness, "mousemove", window[0] + place[0], window[1] + place[1])
    time.sleep(0.3)
    before = look(harness, window, place)
    xdotool(harness, "click", "1")
    deadline = time.time() + 20
    while look(harness, window, place) == before:
        assert time.time() < deadline, f"clicking {what} changed nothing on the screen"
        time.sleep(0.1)


def check_file_name(name, recording_began, recording_confirmed):
    """The name tells the local second the take's recording started: between the
    Record click and the moment the test saw the recording running."""
    match = FILE_NAME.fullmatch(name)
    assert match, f"file name {name!r} is not 'Take YYYY-MM-DD HH-MM-SS.mid'"
    named = datetime.datetime.strptime(match.group(1), "%Y-%m-%d %H-%M-%S")
    earliest = recording_began.replace(microsecond=0, tzinfo=None)
    latest = recording_confirmed.replace(tzinfo=None)
    assert earliest <= named <= latest, (name, recording_began, recording_confirmed)


def check_dropped_take(harness, drop, folder, tune, began, confirmed):
    """The dropped file is the take's MIDI, named for when it was recorded and
    holding the tune's notes. Returns its file name and notes."""
    path, notes = read_dropped(harness, drop)
    assert os.path.dirname(path) == folder, (path, folder)
    check_file_name(os.path.basename(path), began, confirmed)
    # The tune began a second or so into the take, after the Record click.
    precision, recall, f1, lead = aligned_note_f1(tune["notes"], notes, latest_start=30)
    print(f"note F1 {f1:.3f} (precision {precision:.3f}, recall {recall:.3f}) of {len(notes)} notes "
          f"against {len(tune['notes'])}, the tune starting {lead:.3f} s into the take")
    assert f1 >= MIN_F1, f"note F1 {f1:.3f} is below {MIN_F1}"
    return os.path.basename(path), notes


def read_dropped(harness, drop):
    """The path of the one file dropped, for copying, and the notes the target read from it."""
    uris = lines_with(drop, "uri ")
    assert len(uris) == 1 and "action copy" in drop, drop
    path = unquote(urlsplit(uris[0]).path)
    midi = os.path.join(harness.tmp, "dropped.mid")
    with open(midi, "wb") as f:
        f.write(read_by_target(drop, path))
    return path, read_notes(midi)


def midi_folder(harness):
    return os.path.join(app_home(harness), ".cache", "quorvel-transcription-plugin", "midi")


def play_take(player):
    """Plays the tune into a recording that has just started."""
    time.sleep(1.0)
    player.send_signal(signal.SIGUSR1)
    assert player.stdout.readline().strip() == "done", "the tune was not played"
    time.sleep(0.5)  # the last block reaches the recording


def client_port_listened_on():
    """What listens on the development page's port ("" for nothing)."""
    return subprocess.run(["ss", "-Hltnp", f"sport = :{PORT}"], capture_output=True, text=True, check=True).stdout.strip()


def assert_no_page_server():
    listening = client_port_listened_on()
    assert not listening, f"something listens on port {PORT} during the offline run: {listening}"


def wait_for_client_port(timeout=600):
    """Another test run may hold the port (and the tests' JACK server name)."""
    deadline = time.time() + timeout
    while client_port_listened_on():
        if time.time() > deadline:
            raise TimeoutError(f"port {PORT} stays in use")
        time.sleep(2)


def transcribe_in_development_build(args, measure_layout):
    """The development build with the served page. Returns the page's layout
    when measure_layout is set."""
    harness = Harness(args.app, args.player)
    layout = None
    try:
        tune = render(TUNE, harness.tmp)
        page = Page(harness)
        harness.start_server()
        harness.start_jack(signal=[tune["wav"]], every_cycle=True)
        player = harness.processes[-1]
        target = DropTarget(harness, args.drop_target, "QTP Drop Target", TARGET_AT)
        app = harness.start_app("qtp-tone", env={"XDG_CACHE_HOME": "", **no_session_bus(harness)})
        page.event("info", 60)  # the page has loaded and asked the app about itself
        page.find_offset(x11.app_window_geometry(harness.server.display, APP_NAME, app.pid))
        if measure_layout:
            layout = Layout(page, harness)
            layout.place(page, "stop")

        began = datetime.datetime.now()
        page.click("record")
        page.event("startRecording", 20, lambda r: r["result"] == "recording_started")
        confirmed = datetime.datetime.now()
        play_take(player)
        page.click("stop")
        page.event("stopRecording", 20, lambda r: r["result"] == "recording_stopped")
        transcribed = page.event("transcribed", 240)
        print(f"{TUNE}: {tune['seconds']:.1f} s tune, transcribed into {transcribed['noteCount']} notes "
              f"in {transcribed['ms']} ms page-side")

        if measure_layout:
            layout.place(page, "midi-drag")  # with the take's notes, as it is dragged
        gesture(harness, page.screen_position("midi-drag"), (TARGET_AT[0] + 130, TARGET_AT[1] + 130))
        dragged = page.event("dragMidi", 20)
        assert dragged["result"] == "ok", dragged
        name, notes = check_dropped_take(harness, target.next_drop(), midi_folder(harness), tune, began, confirmed)
        assert name == dragged["fileName"], (name, dragged["fileName"])
        assert len(notes) == dragged["noteCount"] == transcribed["noteCount"], (len(notes), dragged, transcribed)
        # Notes corrected by hand on the roll: the next drag carries the edits.
        edit_on_roll(harness, page)
        gesture(harness, page.screen_position("midi-drag"), (TARGET_AT[0] + 130, TARGET_AT[1] + 130))
        page.event("dragMidi", 20, lambda r: r["noteCount"] == len(notes) - 1)
        check_edited(notes, read_dropped(harness, target.next_drop())[1])
        # Save MIDI… writes the same edited notes where the user chose.
        edited_notes, _ = save_midi(harness, page, os.path.join(harness.tmp, "edited take.mid"))
        check_edited(notes, edited_notes)
        # The served page is cross-origin isolated, and the application lets its web
        # process share memory: the model runs on every core (up to its limit).
        assert transcribed["isolated"] and transcribed["sharedMemory"], transcribed
        assert transcribed["threads"] == min(4, os.cpu_count() if os.cpu_count() < 4 else os.cpu_count() // 2), transcribed
        # The same page without isolation: the take left in the application is
        # transcribed again, on one thread, into the same notes.
        page.ask("goto /client?not-isolated")
        page.reloaded(60)  # it restores what it showed without transcribing: Transcribe take does
        page.click("fetch")
        alone = page.event("transcribed", 240, lambda r: r.get("isolated") is False)
        assert alone["threads"] == 1 and alone["noteCount"] == transcribed["noteCount"], (alone, transcribed)
        print(f"not isolated: {alone['noteCount']} notes on one thread in {alone['ms']} ms page-side")
        # Audio files in place of a take: dropped from Thunar and opened with the button.
        thunar_home = os.path.join(harness.tmp, "thunar-home")
        os.mkdir(thunar_home)
        transcribe_audio_files(harness, page, tune, notes, {"HOME": thunar_home, **no_session_bus(harness)})
        assert app.poll() is None, "the application keeps running"
        print("transcription test passed in the development build")
        return layout
    except BaseException:
        if os.path.exists(harness.reports):  # what the page saw, to tell where it went wrong
            with open(harness.reports, encoding="utf-8") as f:
                print("page reports:\n" + f.read(), file=sys.stderr)
        raise
    finally:
        harness.close()


def window_of_size(harness, app, size, timeout=30):
    """The application's window once it has the given size (it may show a
    smaller window before settling)."""
    deadline = time.time() + timeout
    while True:
        window = x11.app_window_geometry(harness.server.display, APP_NAME, app.pid)
        if window[2:] == size:
            return window
        assert time.time() < deadline, f"the window is {window[2:]}, the development build's was {size}"
        time.sleep(0.5)


def drag_until_dropped(harness, window, place, target, timeout):
    """Until the page has notes its box drags nothing: tries the drag every
    few seconds until the drop target receives something."""
    start = (window[0] + place[0], window[1] + place[1])
    deadline = time.time() + timeout
    while True:
        assert_no_page_server()
        gesture(harness, start, (TARGET_AT[0] + 130, TARGET_AT[1] + 130))
        try:
            return target.next_drop(timeout=3)
        except queue.Empty:
            if time.time() > deadline:
                raise TimeoutError("the offline page never dragged its MIDI out") from None


def transcribe_offline(args, layout):
    """The offline release: the page it carries, and no page server."""
    started = time.time()
    harness = Harness(args.offline_app, args.player)
    try:
        tune = render(TUNE, harness.tmp)
        harness.start_jack(signal=[tune["wav"]], every_cycle=True)
        player = harness.processes[-1]
        target = DropTarget(harness, args.drop_target, "QTP Drop Target", TARGET_AT)
        app = harness.start_app("qtp-tone", env={"XDG_CACHE_HOME": "", **no_session_bus(harness)})
        window = window_of_size(harness, app, layout.size)

        wait_for_idle_page(harness, window, layout)
        print(f"offline page shown {time.time() - started:.1f} s after the start")
        assert_no_page_server()

        began = datetime.datetime.now()
        click_and_see(harness, window, layout.places["record"], "Record")
        confirmed = datetime.datetime.now()
        play_take(player)
        click_and_see(harness, window, layout.places["stop"], "Stop")
        stopped = time.time()
        drop = drag_until_dropped(harness, window, layout.places["midi-drag"], target, timeout=240)
        print(f"offline MIDI dropped {time.time() - stopped:.1f} s after Stop")
        check_dropped_take(harness, drop, midi_folder(harness), tune, began, confirmed)
        assert_no_page_server()
        assert app.poll() is None, "the application keeps running"
        print(f"transcription test passed in the offline release ({time.time() - started:.0f} s)")
    finally:
        harness.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--player", required=True, help="the jack_wav helper")
    parser.add_argument("--drop-target", required=True)
    parser.add_argument("--offline-app", help="then the offline release's standalone application, with no page server")
    args = parser.parse_args()

    wait_for_client_port()
    layout = transcribe_in_development_build(args, measure_layout=bool(args.offline_app))
    if args.offline_app:
        wait_for_client_port(timeout=60)
        transcribe_offline(args, layout)


if __name__ == "__main__":
    main()
