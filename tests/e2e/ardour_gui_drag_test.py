"""The drag from the plugin's editor onto Ardour's timeline, in Ardour's full
GUI (Debian's ardour under a private Xvfb with openbox, on Ardour's own Dummy
backend, or with --jack on a JACK server with the dummy driver), for the LV2
and the VST3. Run by hand, several times (--runs); each run says what it saw,
and the end counts the passes.

Each run, for each format:
1. a session with a stereo track and the plugin on it, made by Ardour's
   headless host (ardour_gui_session.lua), is opened in Ardour's GUI; Ardour's
   own dialogs are answered;
2. the mixer is shown (Alt+M) and the plugin's entry in the track's strip is
   double-clicked (found by its colour: Ardour gives a strip's processors no
   names a tool can find); the plugin's window, found by its title, shows the
   editor, whose page (the tests' scenario page) records a second of the
   host's input and arms its drag box;
3. the editor is shown (Alt+M again) and xdotool presses in the page's drag box and
   drops onto Ardour's editor canvas, beside the plugin's window;
4. Ardour's window answers (its title loses the unsaved mark after Ctrl+S),
   the page answers (it reports the drag) and the saved session holds a new
   MIDI track whose region is the dragged file (one note, middle C);
5. the plugin's window is closed: no web view helper is left (the VST3: one,
   as Ardour only hides a VST3's editor); opened again: exactly one helper;
   the plugin is removed from the strip (its entry selected, Delete): no
   helper is left."""
import argparse
import glob
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from ardour_test import PLUGIN_NAME, LV2_URI, find_ardour, run as run_host  # noqa: E402
import bridge_test  # noqa: E402
from bridge_test import Harness  # noqa: E402
from drag_test import move  # noqa: E402
import x11  # noqa: E402

SESSION = "qtp"
SCREEN = (1280, 1024)  # the harness's Xvfb
PROCESSOR_COLOUR = (0x66, 0x30, 0x30)  # a pre-fader plugin's entry in Ardour 7's dark theme (a gradient)
# Ardour's own settings: started before, on the JACK server that runs.
CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="try-autostart-engine" value="1"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="JACK" driver="" device="" input-device="" output-device="" sample-rate="48000"
               buffer-size="1024" n-periods="0" input-latency="0" output-latency="0" lm-input="" lm-output=""
               active="1" use-buffered-io="0" midi-option="" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
"""
# Or Ardour's own Dummy backend (silence for input), which Debian's Ardour hides
# unless told not to: no JACK server whose timeouts can drop Ardour while the
# editor's web view starts.
DUMMY_CONFIG = CONFIG.replace('<Option name="try-autostart-engine" value="1"/>',
                              '<Option name="try-autostart-engine" value="1"/>\n'
                              '    <Option name="hide-dummy-backend" value="0"/>') \
    .replace('backend="JACK" driver="" device=""', 'backend="None (Dummy)" driver="" device="Silence"')


class Failure(Exception):
    pass


def xdo(harness, *args):
    return subprocess.run(["xdotool", *map(str, args)], env=harness.env(), capture_output=True, text=True).stdout


def windows(harness):
    """{window id: name} of Ardour's visible windows (its plugin windows included)."""
    found = {}
    for line in xdo(harness, "search", "--onlyvisible", "--class", "ardour").split():
        found[int(line)] = xdo(harness, "getwindowname", line).strip()
    return found


def geometry(harness, window):
    out = xdo(harness, "getwindowgeometry", window)
    x, y = map(int, re.search(r"Position: (-?\d+),(-?\d+)", out).groups())
    w, h = map(int, re.search(r"Geometry: (\d+)x(\d+)", out).groups())
    return x, y, w, h


# Ardour's dialogs on the way, answered with their default button: its notices
# (no title) and, for a dropped MIDI file, the instrument for the new track.
ANSWERED = ("", "Plugin Setup")


def answer_dialogs(harness, found):
    for window, name in found.items():
        if name in ANSWERED:
            xdo(harness, "windowactivate", "--sync", window)
            xdo(harness, "key", "--window", window, "Return")


def settle(harness, timeout=60):
    """Waits until Ardour shows no dialog (and no import in progress), answering them."""
    deadline, quiet = time.time() + timeout, 0
    while time.time() < deadline:
        found = windows(harness)
        busy = {w: n for w, n in found.items() if n in ANSWERED or n == "Import"}
        quiet = 0 if busy else quiet + 1
        if quiet == 2:
            return
        answer_dialogs(harness, busy)
        time.sleep(1)
    raise Failure(f"Ardour still shows dialogs after {timeout} s: {windows(harness)}")


def wait_for(harness, pattern, timeout=90, answer=False):
    """The window whose name matches pattern; meanwhile dialogs without a name
    (Ardour's notices) are answered with their default button."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        found = windows(harness)
        for window, name in found.items():
            if re.search(pattern, name):
                return window
        if answer:
            answer_dialogs(harness, found)
        time.sleep(1)
    raise Failure(f"no window named like {pattern!r} within {timeout} s; windows: {windows(harness)}")


def click(harness, x, y, double=False):
    xdo(harness, "mousemove", x, y)
    time.sleep(0.3)
    # Both clicks from one xdotool: on a busy machine two separate calls can land
    # too far apart for a double-click (Ardour then shows the entry's tooltip).
    xdo(harness, "click", "--repeat", 2 if double else 1, "--delay", 120, 1)


def find_colour(harness, area, colour, run_length=40, tolerance=16):
    """The middle of the first horizontal run of run_length pixels of colour in area
    (clipped to the screen: reading outside it is an X error, which ends the process)."""
    x0, y0, w, h = area
    x0, y0 = max(x0, 0), max(y0, 0)
    w, h = min(w, SCREEN[0] - x0), min(h, SCREEN[1] - y0)
    pixels = x11.screen_pixels(harness.server.display, x0, y0, w, h)
    for row in range(h):
        count = 0
        for column in range(w):
            p = pixels[row * w + column]
            rgb = ((p >> 16) & 255, (p >> 8) & 255, p & 255)
            count = count + 1 if all(abs(a - b) <= tolerance for a, b in zip(rgb, colour)) else 0
            if count == run_length:
                return x0 + column - run_length // 2, y0 + row
    return None


def screenshot(harness, path):
    """The screen as a PNG file, for a failed run's reader."""
    w, h = SCREEN
    pixels = x11.screen_pixels(harness.server.display, 0, 0, w, h)
    rows = b"".join(b"\0" + bytes(c for p in pixels[y * w:(y + 1) * w] for c in ((p >> 16) & 255, (p >> 8) & 255, p & 255))
                    for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def start_jack(harness):
    """The harness's JACK server and ramp, with a long client timeout: while the
    editor's web view starts on a busy machine, a late cycle must not make JACK
    drop Ardour (its "error communicating with the audio hardware")."""
    harness.start(["jackd", "--no-realtime", "-t", "10000", "-n", bridge_test.JACK_SERVER, "-d", "dummy",
                   "-r", str(bridge_test.RATE), "-p", "1024"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 20
    while time.time() < deadline:
        tone = harness.start([harness.tone_path, "qtp-tone", "ramp"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
        if tone.stdout.readline().strip() == "ready":
            return
        tone.wait()
        time.sleep(0.3)
    raise Failure("the JACK server did not start")


def descendants(pid):
    """The processes under pid, as {pid: command line}."""
    children = {}
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(stat.split("/")[2]))
        except (OSError, IndexError, ValueError):
            pass
    found, todo = {}, [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            try:
                with open(f"/proc/{child}/cmdline", "rb") as f:
                    found[child] = f.read().replace(b"\0", b" ").decode(errors="replace")
            except OSError:
                continue
            todo.append(child)
    return found


def helpers(pid):
    return [cmd for cmd in descendants(pid).values() if "juce_linux_subprocess" in cmd]


def wait_until(check, what, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if check():
            return
        time.sleep(0.5)
    raise Failure(what)


def midi_regions(session_file):
    """Names of the MIDI sources in the saved session."""
    with open(session_file, errors="replace") as f:
        text = f.read()
    return re.findall(r'<Source [^>]*name="([^"]*)"[^>]*type="midi"', text) + \
        re.findall(r'<Source [^>]*type="midi"[^>]*name="([^"]*)"', text)


def copy_bundles(args, folder):
    """{"LV2": path, "VST3": path} of copies of the bundles in folder: a build of
    the same tree during a run must not change the plugin under a running Ardour
    or its scanner (a rebuild once left Ardour's VST3 scan with a half-written bundle)."""
    bundles = {}
    for kind, bundle in (("LV2", args.lv2_bundle), ("VST3", args.vst3_bundle)):
        bundles[kind] = os.path.join(folder, kind, os.path.basename(os.path.abspath(bundle)))
        shutil.copytree(bundle, bundles[kind])
    return bundles


def one_run(kind, plugin_id, args, tool, scanner, version):
    harness = Harness(None, args.tone)
    ardour = None
    ok = False
    try:
        home = os.path.join(harness.tmp, "home")
        config = os.path.join(home, ".config", f"ardour{version}")
        os.makedirs(config)
        open(os.path.join(config, f".a{version}"), "w").close()  # no first-run wizard
        with open(os.path.join(config, "config"), "w") as f:
            f.write(CONFIG if args.jack else DUMMY_CONFIG)
        bundles = copy_bundles(args, harness.tmp)
        env = dict(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
                   LV2_PATH=os.path.dirname(bundles["LV2"]), VST3_PATH=os.path.dirname(bundles["VST3"]))
        host_env = harness.env(**env)
        host_env.pop("LD_LIBRARY_PATH", None)
        if kind == "VST3":
            run_host([scanner, "-f", bundles["VST3"]],
                     dict(host_env, LD_LIBRARY_PATH=f"/usr/lib/ardour{version}"), timeout=120)
        session = os.path.join(harness.tmp, "session")
        status, output = run_host([tool, os.path.join(HERE, "ardour_gui_session.lua")],
                                  dict(host_env, QTP_SESSION_DIR=session, QTP_PLUGIN_TYPE=kind, QTP_PLUGIN_ID=plugin_id),
                                  timeout=120)
        if "qtp\tdone" not in output:
            raise Failure(f"the session was not made:\n{output[-2000:]}")

        harness.start_server()
        if args.jack:
            start_jack(harness)
        harness.go("plugin:1")
        harness.start(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ardour = harness.start(["ardour", "-a", "-n", os.path.join(session, SESSION + ".ardour")], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        main = wait_for(harness, rf"^\*?{SESSION} - Ardour$", answer=True)
        settle(harness)
        time.sleep(2)

        # The plugin's window, from its entry in the mixer strip.
        xdo(harness, "windowactivate", "--sync", main)
        xdo(harness, "key", "alt+m")
        time.sleep(2)
        entry = find_colour(harness, geometry(harness, main), PROCESSOR_COLOUR)
        if entry is None:
            raise Failure("the plugin's entry in the mixer strip was not found")
        click(harness, *entry, double=True)
        editor_title = rf"^Take Track: {re.escape(PLUGIN_NAME)}"
        plugin_window = wait_for(harness, editor_title, timeout=30)
        results = harness.wait_for_report("plugin", timeout=90)
        if results.get("isStandalone") != "false" or results.get("start") != "recording_started":
            raise Failure(f"the page in Ardour's plugin window got {results}")
        harness.wait_for_report("drag-ready", timeout=30)

        # Press in the page's drag box, drop on the editor canvas.
        xdo(harness, "windowactivate", "--sync", main)
        xdo(harness, "key", "alt+m")  # in the mixer: back to the editor
        time.sleep(1)
        xdo(harness, "windowactivate", "--sync", plugin_window)
        time.sleep(1)
        px, py, pw, ph = geometry(harness, plugin_window)
        mx, my, mw, mh = geometry(harness, main)
        start = (px + 150, py + 150)
        drop = (max(px + pw + 150, mx + mw * 3 // 4), my + mh * 2 // 3)
        if drop[0] >= mx + mw - 20:
            raise Failure(f"no canvas beside the plugin's window: plugin {px},{py} {pw}x{ph}, Ardour {mx},{my} {mw}x{mh}")
        xdo(harness, "mousemove", *start)
        time.sleep(0.3)
        xdo(harness, "mousedown", 1)
        move(harness, start, drop, steps=20)
        time.sleep(0.8)
        xdo(harness, "mouseup", 1)
        sent = harness.wait_for_report("drag0", timeout=20)
        if sent.get("answer") != "ok":
            raise Failure(f"dragMidi answered {sent}")

        # Ardour answers and saves; the session holds the dropped file as a MIDI region.
        time.sleep(2)
        settle(harness)
        xdo(harness, "windowactivate", "--sync", main)
        xdo(harness, "key", "ctrl+s")
        wait_until(lambda: xdo(harness, "getwindowname", main).strip() == f"{SESSION} - Ardour",
                   "Ardour's window did not show the session saved")
        sources = midi_regions(os.path.join(session, SESSION + ".ardour"))
        if not any("plugin take" in s for s in sources):
            raise Failure(f"the saved session has no MIDI source from the dropped file (MIDI sources: {sources})")
        # The page's file holds one note, middle C at velocity 64: so must Ardour's copy.
        copies = glob.glob(os.path.join(session, "interchange", "*", "midifiles", "plugin take*.mid"))
        if not copies or not all(b"\x90\x3c\x40" in open(path, "rb").read() for path in copies):
            raise Failure(f"Ardour's copy of the dropped file lacks its note (middle C): {copies}")

        # Closing and opening the editor again, and removing the plugin, leave no helper.
        # Ardour destroys an LV2's editor with its window, but only hides a VST3's: its one
        # web view stays until the plugin goes. Either way no helper may pile up.
        x11.request_close(harness.server.display, plugin_window)
        wait_until(lambda: plugin_window not in windows(harness), "the plugin's window did not close")
        kept = 1 if kind == "VST3" else 0
        wait_until(lambda: len(helpers(ardour.pid)) <= kept,
                   f"helpers after the editor closed: {helpers(ardour.pid)}")
        xdo(harness, "windowactivate", "--sync", main)
        xdo(harness, "key", "alt+m")
        time.sleep(2)
        # The track's strip stays first; the new MIDI track's instrument has an entry of the same colour.
        click(harness, *entry, double=True)
        plugin_window = wait_for(harness, editor_title, timeout=30)
        wait_until(lambda: len(helpers(ardour.pid)) == 1,
                   f"the editor opened again has not exactly one web view helper: {helpers(ardour.pid)}")
        x11.request_close(harness.server.display, plugin_window)
        wait_until(lambda: plugin_window not in windows(harness), "the plugin's window did not close again")
        click(harness, *entry)
        xdo(harness, "key", "Delete")
        around = (entry[0] - 50, entry[1] - 3, 100, 6)
        wait_until(lambda: find_colour(harness, around, PROCESSOR_COLOUR) is None,
                   "the plugin's entry stayed in the strip after Delete")
        wait_until(lambda: not helpers(ardour.pid), f"a helper stayed after the plugin was removed: {helpers(ardour.pid)}")
        if ardour.poll() is not None:
            raise Failure("Ardour ended")
        ok = True
        print(f"{kind}: Ardour imported the dragged file ({', '.join(sources)}, middle C); closing and opening "
              "the editor piled up no helper, and none was left once the plugin was removed")
    finally:
        if not ok and args.shots:
            os.makedirs(args.shots, exist_ok=True)
            screenshot(harness, os.path.join(args.shots, f"{kind}-{time.strftime('%H%M%S')}.png"))
        harness.close()


def count_runs(args, run_one):
    """Calls run_one(kind) for each of --formats, --runs times, counting every run;
    exits with 0 only when all of them passed."""
    passed = total = 0
    for number in range(1, args.runs + 1):
        for kind in args.formats.split(","):
            total += 1
            started = time.time()
            try:
                run_one(kind)
                passed += 1
                print(f"run {number} {kind}: passed in {time.time() - started:.0f} s", flush=True)
            except Exception as failure:  # noqa: BLE001 -- every run is counted
                print(f"run {number} {kind}: FAILED in {time.time() - started:.0f} s: {failure!r}", flush=True)
    print(f"{passed} of {total} runs passed")
    sys.exit(0 if passed == total else 1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lv2-bundle", required=True)
    parser.add_argument("--vst3-bundle", required=True)
    parser.add_argument("--jack", action="store_true",
                        help="Ardour on a JACK server of the script's own (dummy driver) fed a ramp, not its Dummy backend")
    parser.add_argument("--tone", help="the jack_tone helper, for --jack")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--formats", default="LV2,VST3")
    parser.add_argument("--shots", help="a folder for a screenshot of each failed run")
    args = parser.parse_args()
    if args.jack and not args.tone:
        parser.error("--jack needs --tone")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped"))  # the runs' processes go too
    # A JACK server of this script's own: other tests' servers come and go under the shared name.
    bridge_test.JACK_SERVER = f"qtp-ardour-gui-{os.getpid()}"
    version, tool, scanner = find_ardour()
    ids = {"LV2": LV2_URI, "VST3": PLUGIN_NAME}
    count_runs(args, lambda kind: one_run(kind, ids[kind], args, tool, scanner, version))


if __name__ == "__main__":
    main()
