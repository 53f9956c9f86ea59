"""The whole gesture in Ardour's full GUI, in the project's time: a tune of
ours on an audio region, played through the plugin on Ardour's track in a
project at 93 BPM, recorded by the real page in the plugin's window,
transcribed there, and dragged onto Ardour's timeline; the MIDI region Ardour
keeps must hold the tune's notes at the project's bars and beats, on Ardour's
1/16 grid once Quantize 1/16 is on, and a reopened project must show and drag
the same notes. Run by hand, several times (--runs); each run says what it
saw, and the end counts the passes.

Each run, for each format (the LV2's mono variant, or the VST3, on a mono track):
1. the tune is rendered with FluidSynth; Ardour's headless host makes a session
   at 93 BPM (4/4) with a mono track, the plugin on it and a region of the
   tune's length at bar 3, beat 2 (ardour_gui_tune_session.lua), whose sound
   file then gets the tune; the session's range starts with the region;
2. the session is opened in Ardour's GUI (Debian's ardour under a private Xvfb
   with openbox, on Ardour's own Dummy backend); Ardour's dialogs are answered;
3. the plugin's window is opened from its entry in the mixer strip (found by
   its colour, as the GUI drag script does) and shows the real page, served
   with the transcription test's probe, which tells where its elements are,
   what they say, and what the page hands the plugin to keep;
4. Record is pressed in the page, then Ardour's transport played from the
   session's start (Home, space: bar 3, beat 2, off the bar line) and stopped
   after the tune (space), Stop pressed; the page transcribes the take;
5. the page's drag box is dragged onto Ardour's editor canvas; Ardour imports
   the file as a new MIDI track (its instrument dialog answered), the page
   reports the drag, Ardour saves (Ctrl+S, its title loses the unsaved mark);
6. the saved session's copy of the dropped file (interchange/*/midifiles) is
   read in beats and placed where the page says the file starts ("from bar
   N": bar N's line, at the project's tempo, as Ardour plays it): its notes
   must be within 50 ms of where the track played the tune's on Ardour's
   timeline, note F1 0.9, with no shift or stretch of any kind;
7. Quantize 1/16 is chosen in the page; once the page has handed the plugin
   the quantized notes, they are dragged again: every note of the new region,
   placed the same way, lies on a 1/16 line of Ardour's grid;
8. Ardour saves and quits, and opens the project again: the plugin's window
   (which Ardour opens again by itself, as it was open when the project was
   saved) says it restored as many notes, and a third drag gives a region with
   exactly the quantized region's notes, from the same bar;
9. the page still answers, and once the plugin is removed from the strip no
   web view helper is left."""
import argparse
import glob
import json
import os
import re
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "tunes")]
from ardour_gui_drag_test import (DUMMY_CONFIG, PROCESSOR_COLOUR, SESSION, Failure, answer_dialogs, click, copy_bundles,  # noqa: E402
                                  count_runs, find_colour, geometry, helpers, screenshot, settle, wait_for, wait_until,
                                  windows, xdo)
from ardour_test import LV2_MONO_URI, MONO_PLUGIN_NAMES, PLUGIN_NAME, find_ardour, run as run_host  # noqa: E402
from bridge_test import Harness  # noqa: E402
from drag_test import move  # noqa: E402
from midi_files import mido  # noqa: E402
from note_f1 import ONSET_TOLERANCE, note_f1  # noqa: E402
from render import render  # noqa: E402
from transcription_test import TUNE, Page  # noqa: E402
import x11  # noqa: E402

PLUGIN_IDS = {"LV2": LV2_MONO_URI, "VST3": PLUGIN_NAME}  # what each format puts on a mono track
PLUGIN_NAMES = {kind: MONO_PLUGIN_NAMES.get(kind, PLUGIN_NAME) for kind in PLUGIN_IDS}
TAKE_FILE = re.compile(r"Take \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.mid")
RATE = 48000
BPM = 93  # neither 120 nor a simple ratio of it
START_QUARTERS = 9  # the transport starts at bar 3, beat 2 (4/4), where the tune's region does
MIN_F1 = 0.9
SIXTEENTH = 0.25  # quarter notes
FILE_START = re.compile(r"^93 BPM, 4/4, from bar (\d+)$")


def make_session(harness, kind, plugin_id, tool, host_env, tune):
    """The session folder and where its region starts (samples); the region's
    sound file holds the tune, and the session's range starts with it."""
    frames = int(subprocess.run(["soxi", "-s", tune["wav"]], capture_output=True, text=True, check=True).stdout)
    session = os.path.join(harness.tmp, "session")
    status, output = run_host([tool, os.path.join(HERE, "ardour_gui_tune_session.lua")],
                              dict(host_env, QTP_SESSION_DIR=session, QTP_PLUGIN_TYPE=kind, QTP_PLUGIN_ID=plugin_id,
                                   QTP_FRAMES=str(frames), QTP_BPM=str(BPM), QTP_START_QUARTERS=str(START_QUARTERS)),
                              timeout=120)
    found = re.search(r"^qtp\tsource\t(.*)$", output, re.M)
    position = re.search(r"^qtp\tposition\t(\d+)$", output, re.M)
    if "qtp\tdone" not in output or not found or not position:
        raise Failure(f"the session was not made:\n{output[-2000:]}")
    # The region's file in Ardour's own format (32-bit float WAV), the same length;
    # its peaks made afresh when Ardour opens the session.
    subprocess.run(["sox", tune["wav"], "-e", "floating-point", "-b", "32", found.group(1)], check=True)
    for peaks in glob.glob(os.path.join(session, "peaks", "*")):
        os.remove(peaks)
    start = int(position.group(1))
    add_session_range(os.path.join(session, SESSION + ".ardour"), start, start + frames)
    return session, start


def add_session_range(session_file, start, end):
    """The session's range from sample start to end, as Ardour would keep it
    after a recording: its Lua host has no way to make one, and without it
    Home puts the playhead at the project's start."""
    superclock = 282240000 // RATE  # Ardour 7 keeps positions in superclock ticks ("a" prefixed)
    location = (f'<Locations><Location id="990001" name="session" start="a{start * superclock}" '
                f'end="a{end * superclock}" flags="IsSessionRange" locked="0" timestamp="{int(time.time())}" '
                'cue="0"/></Locations>')
    with open(session_file) as f:
        text = f.read()
    if "<Locations/>" not in text:
        raise Failure("the session made by Ardour's Lua host has locations already")
    with open(session_file, "w") as f:
        f.write(text.replace("<Locations/>", location, 1))


def window_title(plugin_name):
    return rf"^Take Track: {re.escape(plugin_name)} \(by "


def strip_entry(harness, main):
    """The plugin's entry in the take track's strip (the mixer shown: Alt+M), the
    leftmost: the strips of the MIDI tracks that the drops made, further right,
    hold an instrument plugin's entry of the same colour, higher up."""
    xdo(harness, "windowactivate", "--sync", main)
    xdo(harness, "key", "alt+m")
    time.sleep(2)
    x, y, w, h = geometry(harness, main)
    for width in range(100, w + 50, 50):
        entry = find_colour(harness, (x, y, min(width, w), h), PROCESSOR_COLOUR)
        if entry is not None:
            return entry
    raise Failure("the plugin's entry in the mixer strip was not found")


def open_plugin_window(harness, main, plugin_name):
    """Double-clicks the plugin's entry in the mixer strip; returns its window."""
    entry = strip_entry(harness, main)
    for attempt in range(3):
        click(harness, *entry, double=True)  # again should Ardour have taken the clicks apart
        try:
            return wait_for(harness, window_title(plugin_name), timeout=20)
        except Failure:
            if attempt == 2:
                raise


def page_area(harness, window):
    """The plugin window below Ardour's own bar of controls, where the page is,
    as the (x, y, width, height) Page.find_offset moves the pointer in."""
    x, y, w, h = geometry(harness, window)
    return x, y + h // 2, w, h // 2


def reports_so_far(harness):
    """How many reports the page has made: later_event looks only past them."""
    if not os.path.exists(harness.reports):
        return 0
    with open(harness.reports, encoding="utf-8") as f:
        return sum(1 for _ in f)


def later_event(page, name, after, timeout, where=lambda report: True):
    """The first report of this event past the first `after` reports that satisfies `where`."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if os.path.exists(page.harness.reports):
            with open(page.harness.reports, encoding="utf-8") as f:
                for number, line in enumerate(f):
                    report = json.loads(line)
                    if number >= after and report.get("event") == name and where(report):
                        return report
        time.sleep(0.2)
    raise Failure(f"no {name} report from the page within {timeout} s")


def page_text(page, element_id):
    request = page.ask(f"text {element_id}")
    answer = page.event("text", 20, lambda r: r["request"] == request)
    if "missing" in answer:
        raise Failure(f"the page has no #{element_id}")
    return answer["text"].strip()


def file_start_bar(page):
    """The bar the page names as the MIDI file's start ("93 BPM, 4/4, from bar N")."""
    text = page_text(page, "file-start")
    found = FILE_START.match(text)
    if not found:
        raise Failure(f"the page names the file's start as {text!r}, not at {BPM} BPM in 4/4")
    return int(found.group(1))


def record_the_tune(harness, page, main, tune):
    """Record in the page, the transport rolled over the tune from the session's
    start (Home), Stop in the page."""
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
    after = reports_so_far(harness)
    xdo(harness, "mousemove", *start)
    time.sleep(0.3)
    xdo(harness, "mousedown", 1)
    move(harness, start, drop, steps=20)
    time.sleep(0.8)
    xdo(harness, "mouseup", 1)
    dragged = later_event(page, "dragMidi", after, 20)
    if dragged.get("result") != "ok" or not TAKE_FILE.fullmatch(dragged.get("fileName", "")):
        raise Failure(f"dragMidi answered {dragged}")
    return dragged


def save(harness, main):
    """Ardour answers what the drop brought up (an import, its instrument dialog) and saves."""
    time.sleep(2)
    settle(harness)
    xdo(harness, "windowactivate", "--sync", main)
    xdo(harness, "key", "ctrl+s")
    wait_until(lambda: xdo(harness, "getwindowname", main).strip() == f"{SESSION} - Ardour",
               "Ardour's window did not show the session saved", timeout=60)


def saved_copies(session, file_name):
    """Ardour's copies of the dropped file in the saved session, which must be
    the sources of MIDI regions on the timeline (a type 1 file's tempo track
    gives an empty copy)."""
    with open(os.path.join(session, SESSION + ".ardour"), errors="replace") as f:
        text = f.read()
    stem = os.path.splitext(file_name)[0]
    sources = [s for s in re.findall(r"<Source [^>]*>", text) if 'type="midi"' in s and stem in s]
    ids = {re.search(r' id="(\d+)"', s).group(1) for s in sources}
    playlists = re.findall(r'<Playlist [^>]*type="midi"[^>]*>(.*?)</Playlist>', text, re.S)
    regions = [r for p in playlists for r in re.findall(r'<Region [^>]* source-0="(\d+)"', p) if r in ids]
    if not regions:
        raise Failure(f"the saved session has no MIDI region from {file_name!r} (its sources: {sources})")
    copies = {path for path in glob.glob(os.path.join(session, "interchange", "*", "midifiles", "*.mid"))
              if os.path.basename(path).startswith(stem)}
    if not copies:
        raise Failure(f"the saved session has no copy of {file_name!r}")
    return copies


def dropped_notes(session, file_name, earlier):
    """[(pitch, quarter notes from the file's start)] of the copies the last drop
    added (those not in `earlier`), and every copy so far."""
    copies = saved_copies(session, file_name)
    new = sorted(copies - earlier)
    if not new:
        raise Failure(f"the drop of {file_name!r} added no copy to the saved session ({sorted(copies)})")
    return sorted(note for copy in new for note in notes_in_beats(copy)), copies


def notes_in_beats(path):
    """[(pitch, onset in quarter notes)] of a MIDI file, read in ticks whatever tempo it names."""
    song = mido.MidiFile(path)
    notes, tick = [], 0
    for message in mido.merge_tracks(song.tracks):
        tick += message.time
        if message.type == "note_on" and message.velocity > 0:
            notes.append((message.note, tick / song.ticks_per_beat))
    return notes


def on_the_timeline(notes, bar):
    """[(pitch, seconds from the project's start)]: the file's start on bar's
    line, its beats at the project's tempo (4/4 throughout)."""
    return [(pitch, ((bar - 1) * 4 + beats) * 60 / BPM) for pitch, beats in notes]


def largest_onset_error(played, placed):
    """The largest distance of a placed note from the nearest played note of its
    pitch, among those within the onset tolerance (the ones note F1 counts)."""
    errors = [min((abs(onset - at) for pitch_played, at in played if pitch_played == pitch), default=1e9)
              for pitch, onset in placed]
    return max((e for e in errors if e <= ONSET_TOLERANCE), default=float("nan"))


def start_ardour(harness, env, session, args, log_name):
    """Ardour's GUI on the session; returns (process, its main window) once the session shows."""
    if args.gdb:  # Debian's launcher runs Ardour under $DEBUGGER: every thread's backtrace should it crash
        commands = os.path.join(harness.tmp, "gdb-commands")
        with open(commands, "w") as f:
            f.write("handle SIGPIPE SIG32 SIG33 SIG34 nostop noprint pass\nrun\nthread apply all bt\n")
        env = dict(env, DEBUGGER=f"gdb -q -batch -x {commands} --args")
    with open(os.path.join(harness.tmp, log_name), "w") as log:
        ardour = harness.start(["ardour", "-a", "-n", os.path.join(session, SESSION + ".ardour")], env=env,
                               stdout=log, stderr=subprocess.STDOUT)
    main = wait_for(harness, rf"^\*?{SESSION} - Ardour$", answer=True, timeout=120)
    settle(harness)
    time.sleep(2)
    return ardour, main


def show_page(harness, page, main, plugin_name, loaded, reopened=False):
    """The plugin's window, with its page loaded past the first `loaded` reports:
    opened from the mixer strip, or in a reopened project the one Ardour opens
    again by itself, as it was when the project was saved."""
    plugin_window = None
    if reopened:
        try:
            plugin_window = wait_for(harness, window_title(plugin_name), timeout=20)
        except Failure:
            pass
    if plugin_window is None:
        plugin_window = open_plugin_window(harness, main, plugin_name)
        xdo(harness, "windowactivate", "--sync", main)
        xdo(harness, "key", "alt+m")  # from the mixer back to the editor
    later_event(page, "info", loaded, 120)
    xdo(harness, "windowactivate", "--sync", plugin_window)
    time.sleep(1)
    page.find_offset(page_area(harness, plugin_window))
    return plugin_window


def quit_ardour(harness, ardour, main):
    """Ctrl+Q on the saved session; any question Ardour asks is answered with its default."""
    xdo(harness, "windowactivate", "--sync", main)
    xdo(harness, "key", "ctrl+q")
    deadline = time.time() + 60
    while ardour.poll() is None:
        if time.time() > deadline:
            raise Failure(f"Ardour did not quit; its windows: {windows(harness)}")
        answer_dialogs(harness, {w: n for w, n in windows(harness).items() if n == ""})
        time.sleep(1)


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
        session, region_start = make_session(harness, kind, plugin_id, tool, host_env, tune)
        # Where the track plays each of the tune's notes on Ardour's timeline.
        played = [(pitch, region_start / RATE + onset) for pitch, onset, *_ in tune["notes"]]

        page = Page(harness)
        harness.start_server()
        harness.start(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ardour, main = start_ardour(harness, env, session, args, "ardour.log")
        plugin_window = show_page(harness, page, main, PLUGIN_NAMES[kind], 0)

        # The take, in the project's time.
        transcribed = record_the_tune(harness, page, main, tune)
        dragged = drag_to_timeline(harness, page, main, plugin_window)
        bar = file_start_bar(page)
        save(harness, main)
        notes, copies = dropped_notes(session, dragged["fileName"], set())
        placed = on_the_timeline(notes, bar)
        precision, recall, f1 = note_f1(played, placed)
        print(f"{kind}: {tune['seconds']:.1f} s tune from {region_start} samples (bar 3, beat 2 at {BPM} BPM), "
              f"{transcribed['noteCount']} notes transcribed in {transcribed['ms']} ms; "
              f"the page: {page_text(page, 'host-time')!r}, {page_text(page, 'file-start')!r}; "
              f"Ardour's region holds {len(notes)} notes, placed at bar {bar}: note F1 {f1:.3f} "
              f"(precision {precision:.3f}, recall {recall:.3f}), largest onset error "
              f"{largest_onset_error(played, placed) * 1000:.1f} ms", flush=True)
        if f1 < MIN_F1:
            raise Failure(f"note F1 {f1:.3f} is below {MIN_F1} with the region placed at bar {bar}")

        # Quantize 1/16: once the page keeps the quantized notes, they are dragged again.
        chosen = reports_so_far(harness)
        request = page.ask("choose quantize 1/16")
        page.event("choose", 20, lambda r: r["request"] == request)
        later_event(page, "pageSaved", chosen, 60, lambda r: r.get("quantize") == 1 / 16)
        dragged = drag_to_timeline(harness, page, main, plugin_window)
        quantized_bar = file_start_bar(page)
        save(harness, main)
        quantized, copies = dropped_notes(session, dragged["fileName"], copies)
        off_grid = [(pitch, beats) for pitch, beats in quantized
                    if abs((quantized_bar - 1) * 4 + beats - round(((quantized_bar - 1) * 4 + beats) / SIXTEENTH) * SIXTEENTH)
                    > 1e-6]
        print(f"{kind}: quantized to 1/16, Ardour's new region holds {len(quantized)} notes from bar {quantized_bar}, "
              f"{len(off_grid)} off Ardour's 1/16 grid", flush=True)
        if not quantized or off_grid:
            raise Failure(f"notes off Ardour's 1/16 grid (pitch, quarter notes from bar {quantized_bar}): {off_grid}")

        # The project saved, Ardour quit and the project opened again: the same notes, dragged once more.
        quit_ardour(harness, ardour, main)
        loaded = reports_so_far(harness)
        ardour, main = start_ardour(harness, env, session, args, "ardour-reopened.log")
        plugin_window = show_page(harness, page, main, PLUGIN_NAMES[kind], loaded, reopened=True)
        restored = f"Restored {len(quantized)} notes with the project."
        wait_until(lambda: page_text(page, "status") == restored,
                   f"the reopened plugin's page did not say {restored!r}", timeout=30)
        dragged = drag_to_timeline(harness, page, main, plugin_window)
        reopened_bar = file_start_bar(page)
        save(harness, main)
        reopened, copies = dropped_notes(session, dragged["fileName"], copies)
        print(f"{kind}: reopened, the page said {restored!r}; a new drag holds {len(reopened)} notes "
              f"from bar {reopened_bar}", flush=True)
        if (reopened_bar, reopened) != (quantized_bar, quantized):
            raise Failure(f"the reopened project's drag differs from the quantized one: from bar {reopened_bar}, "
                          f"{reopened} against from bar {quantized_bar}, {quantized}")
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
        entry = strip_entry(harness, main)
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
                                     ("Ardour's output", os.path.join(harness.tmp, "ardour.log"), 20000),
                                     ("Ardour's output, reopened", os.path.join(harness.tmp, "ardour-reopened.log"), 20000)):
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
