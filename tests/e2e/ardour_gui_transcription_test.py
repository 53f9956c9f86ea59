"""The whole gesture in Ardour's full GUI: a tune of ours on an audio region,
played through the plugin on Ardour's track, recorded by the real page in the
plugin's window, transcribed there, and dragged onto Ardour's timeline; the
MIDI region Ardour then saves must hold the tune's notes. Run by hand, several
times (--runs); each run says what it saw, and the end counts the passes.

Each run, for each format (the LV2's mono variant, or the VST3, on a mono track):
1. the tune is rendered with FluidSynth; Ardour's headless host makes a session
   with a mono track, the plugin on it and a region of the tune's length at the
   start (ardour_gui_tune_session.lua), whose sound file then gets the tune;
2. the session is opened in Ardour's GUI (Debian's ardour under a private Xvfb
   with openbox, on Ardour's own Dummy backend); Ardour's dialogs are answered;
3. the plugin's window is opened from its entry in the mixer strip (found by
   its colour, as the GUI drag script does) and shows the real page, served
   with the transcription test's probe, which tells where its elements are;
4. Record is pressed in the page, Ardour's transport played from the start
   (Home, space) and stopped after the tune (space), Stop pressed; the page
   transcribes the take;
5. the page's drag box is dragged onto Ardour's editor canvas; Ardour imports
   the file as a new MIDI track (its instrument dialog answered), the page
   reports the drag, Ardour saves (Ctrl+S, its title loses the unsaved mark);
6. the saved session's copy of the dropped file (interchange/*/midifiles) is
   read back: its notes against the tune's must reach note F1 0.8. The take
   began when Record was pressed, some seconds before the transport rolled, so
   the tune's notes are shifted by the offset that matches the most notes
   (note_f1.aligned_note_f1) before scoring, as the transcription test does;
7. the page still answers, and once the plugin is removed from the strip no
   web view helper is left."""
import argparse
import glob
import os
import re
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "tunes")]
from ardour_gui_drag_test import (DUMMY_CONFIG, PROCESSOR_COLOUR, SESSION, Failure, click, copy_bundles, count_runs,  # noqa: E402
                                  find_colour, geometry, helpers, screenshot, settle, wait_for, wait_until, windows, xdo)
from ardour_test import LV2_MONO_URI, MONO_PLUGIN_NAMES, PLUGIN_NAME, find_ardour, run as run_host  # noqa: E402
from bridge_test import Harness  # noqa: E402
from drag_test import move  # noqa: E402
from midi_files import read_notes  # noqa: E402
from note_f1 import aligned_note_f1  # noqa: E402
from render import render  # noqa: E402
from transcription_test import MIN_F1, TUNE, Page  # noqa: E402
import x11  # noqa: E402

PLUGIN_IDS = {"LV2": LV2_MONO_URI, "VST3": PLUGIN_NAME}  # what each format puts on a mono track
PLUGIN_NAMES = {kind: MONO_PLUGIN_NAMES.get(kind, PLUGIN_NAME) for kind in PLUGIN_IDS}
TAKE_FILE = re.compile(r"Take \d{4}-\d\d-\d\d \d\d-\d\d.*\.mid")


def make_session(harness, kind, plugin_id, tool, host_env, tune):
    """The session folder, its region's sound file holding the tune."""
    frames = int(subprocess.run(["soxi", "-s", tune["wav"]], capture_output=True, text=True, check=True).stdout)
    session = os.path.join(harness.tmp, "session")
    status, output = run_host([tool, os.path.join(HERE, "ardour_gui_tune_session.lua")],
                              dict(host_env, QTP_SESSION_DIR=session, QTP_PLUGIN_TYPE=kind, QTP_PLUGIN_ID=plugin_id,
                                   QTP_FRAMES=str(frames)), timeout=120)
    found = re.search(r"^qtp\tsource\t(.*)$", output, re.M)
    if "qtp\tdone" not in output or not found:
        raise Failure(f"the session was not made:\n{output[-2000:]}")
    # The region's file in Ardour's own format (32-bit float WAV), the same length;
    # its peaks made afresh when Ardour opens the session.
    subprocess.run(["sox", tune["wav"], "-e", "floating-point", "-b", "32", found.group(1)], check=True)
    for peaks in glob.glob(os.path.join(session, "peaks", "*")):
        os.remove(peaks)
    return session


def open_plugin_window(harness, main, plugin_name):
    """Double-clicks the plugin's entry in the mixer strip; returns (entry, window)."""
    xdo(harness, "windowactivate", "--sync", main)
    xdo(harness, "key", "alt+m")
    time.sleep(2)
    entry = find_colour(harness, geometry(harness, main), PROCESSOR_COLOUR)
    if entry is None:
        raise Failure("the plugin's entry in the mixer strip was not found")
    title = rf"^Take Track: {re.escape(plugin_name)} \(by "
    for attempt in range(3):
        click(harness, *entry, double=True)  # again should Ardour have taken the clicks apart
        try:
            return entry, wait_for(harness, title, timeout=20)
        except Failure:
            if attempt == 2:
                raise


def page_area(harness, window):
    """The plugin window below Ardour's own bar of controls, where the page is,
    as the (x, y, width, height) Page.find_offset moves the pointer in."""
    x, y, w, h = geometry(harness, window)
    return x, y + h // 2, w, h // 2


def record_the_tune(harness, page, main, tune):
    """Record in the page, the transport rolled over the tune, Stop in the page."""
    page.click("record")
    page.event("startRecording", 20, lambda r: r["result"] == "recording_started")
    xdo(harness, "windowactivate", "--sync", main)
    time.sleep(0.5)
    xdo(harness, "key", "Home")
    xdo(harness, "key", "space")
    time.sleep(tune["seconds"] + 1.5)
    xdo(harness, "key", "space")
    time.sleep(0.5)
    page.click("stop")
    page.event("stopRecording", 20, lambda r: r["result"] == "recording_stopped")
    return page.event("transcribed", 300)


def drag_to_timeline(harness, page, main, plugin_window):
    """Presses in the page's drag box and drops on the editor canvas beside the
    plugin's window; returns the page's report of the drag."""
    xdo(harness, "windowactivate", "--sync", plugin_window)
    time.sleep(1)
    start = page.screen_position("midi-drag")
    px, py, pw, ph = geometry(harness, plugin_window)
    mx, my, mw, mh = geometry(harness, main)
    drop = (max(px + pw + 150, mx + mw * 3 // 4), my + mh * 2 // 3)
    if drop[0] >= mx + mw - 20:
        raise Failure(f"no canvas beside the plugin's window: plugin {px},{py} {pw}x{ph}, Ardour {mx},{my} {mw}x{mh}")
    xdo(harness, "mousemove", *start)
    time.sleep(0.3)
    xdo(harness, "mousedown", 1)
    move(harness, start, drop, steps=20)
    time.sleep(0.8)
    xdo(harness, "mouseup", 1)
    dragged = page.event("dragMidi", 20)
    if dragged.get("result") != "ok":
        raise Failure(f"dragMidi answered {dragged}")
    return dragged


def saved_take(session, file_name):
    """Ardour's copies of the dropped file in the saved session, which must be
    the sources of MIDI regions on the timeline: one copy a track of the file
    (a type 1 file's tempo track gives an empty one)."""
    with open(os.path.join(session, SESSION + ".ardour"), errors="replace") as f:
        text = f.read()
    stem = os.path.splitext(file_name)[0]
    sources = [s for s in re.findall(r"<Source [^>]*>", text) if 'type="midi"' in s and stem in s]
    ids = {re.search(r' id="(\d+)"', s).group(1) for s in sources}
    playlists = re.findall(r'<Playlist [^>]*type="midi"[^>]*>(.*?)</Playlist>', text, re.S)
    regions = [r for p in playlists for r in re.findall(r'<Region [^>]* source-0="(\d+)"', p) if r in ids]
    if not regions:
        raise Failure(f"the saved session has no MIDI region from {file_name!r} (its sources: {sources})")
    copies = [path for path in glob.glob(os.path.join(session, "interchange", "*", "midifiles", "*.mid"))
              if os.path.basename(path).startswith(stem)]
    if not copies:
        raise Failure(f"the saved session has no copy of {file_name!r}")
    return copies


def one_run(kind, plugin_id, args, tool, scanner, version):
    harness = Harness(None, None)
    ok = False
    try:
        home = os.path.join(harness.tmp, "home")
        config = os.path.join(home, ".config", f"ardour{version}")
        os.makedirs(config)
        open(os.path.join(config, f".a{version}"), "w").close()  # no first-run wizard
        with open(os.path.join(config, "config"), "w") as f:
            f.write(DUMMY_CONFIG)
        bundles = copy_bundles(args, harness.tmp)
        env = dict(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
                   LV2_PATH=os.path.dirname(bundles["LV2"]), VST3_PATH=os.path.dirname(bundles["VST3"]))
        host_env = harness.env(**env)
        host_env.pop("LD_LIBRARY_PATH", None)
        if kind == "VST3":
            run_host([scanner, "-f", bundles["VST3"]],
                     dict(host_env, LD_LIBRARY_PATH=f"/usr/lib/ardour{version}"), timeout=120)
        tune = render(TUNE, harness.tmp)
        session = make_session(harness, kind, plugin_id, tool, host_env, tune)

        page = Page(harness)
        harness.start_server()
        harness.start(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ardour_log = os.path.join(harness.tmp, "ardour.log")
        if args.gdb:  # Debian's launcher runs Ardour under $DEBUGGER: every thread's backtrace should it crash
            commands = os.path.join(harness.tmp, "gdb-commands")
            with open(commands, "w") as f:
                f.write("handle SIGPIPE SIG32 SIG33 SIG34 nostop noprint pass\nrun\nthread apply all bt\n")
            env["DEBUGGER"] = f"gdb -q -batch -x {commands} --args"
        with open(ardour_log, "w") as log:
            ardour = harness.start(["ardour", "-a", "-n", os.path.join(session, SESSION + ".ardour")], env=env,
                                   stdout=log, stderr=subprocess.STDOUT)
        main = wait_for(harness, rf"^\*?{SESSION} - Ardour$", answer=True, timeout=120)
        settle(harness)
        time.sleep(2)

        entry, plugin_window = open_plugin_window(harness, main, PLUGIN_NAMES[kind])
        page.event("info", 120)  # the page has loaded in the plugin's window
        xdo(harness, "windowactivate", "--sync", main)
        xdo(harness, "key", "alt+m")  # back to the editor
        xdo(harness, "windowactivate", "--sync", plugin_window)
        time.sleep(1)
        page.find_offset(page_area(harness, plugin_window))

        transcribed = record_the_tune(harness, page, main, tune)
        dragged = drag_to_timeline(harness, page, main, plugin_window)
        if not TAKE_FILE.fullmatch(dragged.get("fileName", "")):
            raise Failure(f"the dragged file's name: {dragged}")

        # Ardour answers (an import, its instrument dialog) and saves.
        time.sleep(2)
        settle(harness)
        xdo(harness, "windowactivate", "--sync", main)
        xdo(harness, "key", "ctrl+s")
        wait_until(lambda: xdo(harness, "getwindowname", main).strip() == f"{SESSION} - Ardour",
                   "Ardour's window did not show the session saved", timeout=60)
        copies = saved_take(session, dragged["fileName"])
        notes = sorted(note for copy in copies for note in read_notes(copy))
        precision, recall, f1, lead = aligned_note_f1(tune["notes"], notes, latest_start=60)
        print(f"{kind}: {tune['seconds']:.1f} s tune, {transcribed['noteCount']} notes transcribed in "
              f"{transcribed['ms']} ms; Ardour's copies {[os.path.basename(c) for c in copies]} hold {len(notes)} notes, "
              f"note F1 {f1:.3f} (precision {precision:.3f}, recall {recall:.3f}), the tune {lead:.3f} s into "
              "the take", flush=True)
        if f1 < MIN_F1:
            raise Failure(f"note F1 {f1:.3f} is below {MIN_F1}")
        page.place("record")  # the page still answers

        # The plugin removed from the strip: no helper is left, and Ardour runs on.
        def running(after):
            time.sleep(1)
            if ardour.poll() is not None:
                raise Failure(f"Ardour ended after {after}")
        running("the drop and the save")
        x11.request_close(harness.server.display, plugin_window)
        wait_until(lambda: plugin_window not in windows(harness), "the plugin's window did not close")
        running("the plugin's window closed")
        xdo(harness, "windowactivate", "--sync", main)
        xdo(harness, "key", "alt+m")
        time.sleep(2)
        click(harness, *entry)
        xdo(harness, "key", "Delete")
        running("the plugin's removal")
        around = (entry[0] - 50, entry[1] - 3, 100, 6)
        wait_until(lambda: find_colour(harness, around, PROCESSOR_COLOUR) is None,
                   "the plugin's entry stayed in the strip after Delete")
        wait_until(lambda: not helpers(ardour.pid), f"a helper stayed after the plugin was removed: {helpers(ardour.pid)}")
        running("the plugin's removal")
        ok = True
    finally:
        if not ok:
            if args.shots:
                os.makedirs(args.shots, exist_ok=True)
                screenshot(harness, os.path.join(args.shots, f"{kind}-{time.strftime('%H%M%S')}.png"))
            for what, path, tail in (("page reports", harness.reports, 3000),
                                     ("Ardour's output", os.path.join(harness.tmp, "ardour.log"), 20000)):
                if os.path.exists(path):
                    with open(path, encoding="utf-8", errors="replace") as f:
                        print(f"{what}:\n" + f.read()[-tail:], file=sys.stderr)
        harness.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lv2-bundle", required=True)
    parser.add_argument("--vst3-bundle", required=True)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--formats", default="LV2,VST3")
    parser.add_argument("--shots", help="a folder for a screenshot of each failed run")
    parser.add_argument("--gdb", action="store_true", help="Ardour under gdb, whose backtraces a failed run prints")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped"))  # the runs' processes go too
    version, tool, scanner = find_ardour()
    count_runs(args, lambda kind: one_run(kind, PLUGIN_IDS[kind], args, tool, scanner, version))

if __name__ == "__main__":
    main()
