"""The LV2 plugin in real hosts' hands (Xvfb, a JACK server with the dummy
backend waiting for every client each cycle, a JACK client numbering every
frame with a ramp):

1. the bundle's Turtle passes sord_validate against the LV2 schemas, and lilv
   (lv2info) reads the plugin with two audio inputs and two audio outputs, and
   its mono variant with one of each;
2. jalv (Debian's LV2 host) runs it with its editor: the client page loads in
   the editor's web view, gets the plugin-case answers and the fallback page
   from inside the bundle, records the host's
   input and exports a take that decodes to exactly the ramp fed in;
3. the host's outputs carry the input unchanged, bit for bit, while it records
   and while it does not; JACK's transport (a timebase master at 100 BPM in
   4/4, at bar 3 beat 2) starts after Record, and the take's timing the page
   reads is JACK's: its position, bar, tempo and meter where the take starts
   and where the transport rolls;
4. a MIDI file drags out of the editor inside jalv's window: xdotool presses
   in the editor's page, which calls dragMidi, moves onto a drop target of
   ours (its own process and window) and releases there; the target reads
   exactly the file the page sent."""
import argparse
import base64
import glob
import json
import os
import re
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from bridge_test import RATE, Harness, decode_flac, same_page  # noqa: E402
from drag_test import DropTarget, check_dropped_file, gesture, no_session_bus  # noqa: E402

URI = "https://quorvel.example/plugins/transcription"
MONO_URI = URI + ":mono"
HOST = "qtp-plugin"
PERIOD = 32768  # the ramp numbers frames modulo this, one 16-bit step each
EDITOR_SIZE = "640x900"
TARGET_AT = (1000, 100)  # right of the editor, which jalv shows at the screen's left


def run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def check_turtle(bundle):
    schemas = sorted(glob.glob("/usr/lib/lv2/*.lv2/*.ttl"))
    ours = sorted(glob.glob(os.path.join(bundle, "*.ttl")))
    result = run("sord_validate", *schemas, *ours)
    output = result.stdout + result.stderr
    assert result.returncode == 0 and "Found 0 errors" in output and "warning" not in output.lower(), output
    print(f"sord_validate: {len(ours)} Turtle files of the bundle, no findings")


def check_lilv(env):
    """The plugin with two audio inputs and outputs, and its mono variant with one of each."""
    for uri, channels in ((URI, 2), (MONO_URI, 1)):
        info = run("lv2info", uri, env=env, check=True).stdout
        ports = re.split(r"\n\s*Port \d+:", info)[1:]
        audio_in = [p for p in ports if "lv2core#AudioPort" in p and "lv2core#InputPort" in p]
        audio_out = [p for p in ports if "lv2core#AudioPort" in p and "lv2core#OutputPort" in p]
        assert len(audio_in) == channels and len(audio_out) == channels, info
        print(f"lv2info: {uri}, {channels} audio input(s), {channels} audio output(s)")


def jack_ports(harness, prefix):
    listed = run("jack_lsp", env=harness.env()).stdout.splitlines()
    return sorted(name.strip() for name in listed if name.startswith(prefix))


def wait_for_ports(harness, prefix, count=2, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        ports = jack_ports(harness, prefix)
        if len(ports) >= count:
            return ports[:count]
        time.sleep(0.3)
    raise TimeoutError(f"no {count} ports {prefix}*")


def connect(harness, source, destination):
    run("jack_connect", source, destination, env=harness.env(), check=True)


def ramp_breaks(values):
    """Indices where a ramp of 16-bit steps does not go on by one step."""
    return [i for i in range(1, len(values)) if (values[i] - values[i - 1]) % PERIOD != 1]


def check_pass_through(harness, capture, seconds):
    frames = int(RATE * seconds)
    out_file = os.path.join(harness.tmp, "through.f32")
    capturer = harness.start([capture, "qtp-capture", str(frames), out_file],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    assert capturer.stdout.readline().strip() == "ready"
    for source, destination in zip(wait_for_ports(harness, f"{HOST}:audio_out_"),
                                   ["qtp-capture:in_1", "qtp-capture:in_2"]):
        connect(harness, source, destination)
    assert capturer.wait(timeout=seconds + 30) == 0
    with open(out_file, "rb") as f:
        samples = struct.unpack(f"<{2 * frames}f", f.read())
    # Exactly the ramp's values: each is k / 32768 for a whole k.
    steps = []
    for value in samples:
        step = value * PERIOD
        assert step == int(step), f"{value!r} is not a ramp value: the output was altered"
        steps.append(int(step) + PERIOD // 2)
    left, right = steps[0::2], steps[1::2]
    # The capture starts before both ports are connected: skip the silence before that.
    start = next(i for i in range(len(left)) if samples[2 * i] != 0.0 and samples[2 * i + 1] != 0.0)
    assert left[start:] == right[start:], "left and right differ"
    breaks = ramp_breaks(left[start:])
    assert not breaks, f"the ramp breaks at frames {breaks[:5]} of the host's output"
    return len(left) - start


def check_mono_variant(harness, bundle):
    """The mono variant in jalv, its one input fed the ramp: its take (left by the
    development build's take probe when jalv quits) is the ramp at full level,
    every frame from the connection on."""
    probe = os.path.join(harness.tmp, "takes")
    os.mkdir(probe)
    jalv = harness.start(["jalv", "-x", "-n", "qtp-mono", MONO_URI], stdin=subprocess.PIPE,
                         env={"LV2_PATH": os.path.dirname(bundle), "QTP_TAKE_PROBE_DIR": probe},
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    inputs = wait_for_ports(harness, "qtp-mono:audio_in_", count=1)
    assert inputs == ["qtp-mono:audio_in_1"], inputs
    connect(harness, "qtp-tone:out_1", inputs[0])
    time.sleep(1.5)
    harness.stop(jalv)
    takes = glob.glob(os.path.join(probe, "take-*.json"))
    assert len(takes) == 1, f"the mono variant left {len(takes)} takes (a development build?)"
    with open(takes[0]) as f:
        audio = json.load(f)
    channels, bits, rate, samples = decode_flac(audio["data"], harness.tmp)
    assert (channels, bits, rate) == (1, 16, RATE), (channels, bits, rate)
    start = next(i for i, s in enumerate(samples) if s != 0)
    steps = [s + PERIOD // 2 for s in samples[start:]]
    assert len(steps) > RATE // 2, f"only {len(steps)} frames of the ramp"
    breaks = ramp_breaks(steps)
    assert not breaks, f"the mono variant's take breaks the ramp at frames {breaks[:5]}"
    print(f"jalv: the mono variant's take is the ramp fed to its one input, {len(steps)} frames at full level")


TEMPO = 100.0
BAR_3_BEAT_2 = int(9 * 60 / TEMPO * RATE)  # quarter note 9 in 4/4: bar 3 begins at 8


class JackTransport:
    """JACK's own transport client, as the timebase master at our tempo."""

    def __init__(self, harness):
        self.client = harness.start(["jack_transport"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, text=True)
        self.send("master", f"tempo {TEMPO:g}", f"locate {BAR_3_BEAT_2}")

    def send(self, *commands):
        for command in commands:
            self.client.stdin.write(command + "\n")
        self.client.stdin.flush()
        time.sleep(0.3)


def check_take_timing(timing, samples):
    """The take's timing is JACK's: stopped at bar 3 beat 2 when Record was
    pressed, rolling from there at 100 BPM in 4/4 (JACK rolls from where it
    stood), and nothing else for the rest of the take."""
    assert timing["host"] is True and timing["sampleRate"] == RATE and timing["dropped"] == 0, timing
    assert timing["length"] == len(samples), (timing["length"], len(samples))
    events = timing["events"]
    assert [e["playing"] for e in events] == [False, True], events
    assert events[0]["sample"] == 0 < events[1]["sample"] < len(samples), events
    for event in events:
        assert (event["bpm"], event["numerator"], event["denominator"]) == (TEMPO, 4, 4), event
        assert abs(event["ppq"] - 9.0) < 1e-4 and event["barPpq"] == 8.0, event
    return (len(samples) - events[1]["sample"]) / RATE * TEMPO / 60


def one_note_midi():
    """The file the page drags: format 0, one track, middle C for a quarter note."""
    track = bytes([0x00, 0x90, 60, 64, 0x60, 0x80, 60, 64, 0x00, 0xFF, 0x2F, 0x00])
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) + b"MTrk" + struct.pack(">I", len(track)) + track


def editor_place(harness, timeout=30):
    """(x, y, width, height) of the plugin's editor on the screen: the mapped
    window of the editor's size inside jalv's window."""
    width, height = map(int, EDITOR_SIZE.split("x"))
    deadline = time.time() + timeout
    while time.time() < deadline:
        tree = run("xwininfo", "-root", "-tree", env=harness.env()).stdout
        # "0x... (has no name): ()  640x900+0+0  +0+27": the last pair is the place on the screen.
        for window, x, y in re.findall(rf"(0x[0-9a-f]+) .*\b{EDITOR_SIZE}[+-]\d+[+-]\d+\s+([+-]\d+)([+-]\d+)", tree):
            if "IsViewable" in run("xwininfo", "-id", window, env=harness.env()).stdout:
                return int(x), int(y), width, height
        time.sleep(0.3)
    raise TimeoutError("the editor's window did not show")


def check_drag_out(harness, drop_target, folder):
    """Presses in the page's drag box inside the editor, drops on the target."""
    x, y, width, _ = editor_place(harness)
    assert x + width < TARGET_AT[0], f"the editor at {x},{y} reaches the drop target"
    target = DropTarget(harness, drop_target, "QTP Drop Target", TARGET_AT)
    harness.wait_for_report("drag-ready", timeout=60)
    gesture(harness, (x + 150, y + 150), (TARGET_AT[0] + 130, TARGET_AT[1] + 130))
    sent = harness.wait_for_report("drag0")
    assert sent["answer"] == "ok", sent
    check_dropped_file(target.next_drop(), sent, folder)
    assert base64.b64decode(sent["data"]) == one_note_midi(), sent["data"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lv2-bundle", required=True)
    parser.add_argument("--tone", required=True)
    parser.add_argument("--capture", required=True)
    parser.add_argument("--drop-target", required=True)
    args = parser.parse_args()

    bundle = os.path.abspath(args.lv2_bundle)
    harness = Harness(None, args.tone)
    try:
        home = os.path.join(harness.tmp, "home")
        os.mkdir(home)
        env = harness.env(LV2_PATH=os.path.dirname(bundle), HOME=home)
        check_turtle(bundle)
        check_lilv(env)

        harness.start_server()
        # Every frame through every client: no cycle skipped for a late one.
        harness.start_jack(signal=["ramp"], every_cycle=True)
        check_mono_variant(harness, bundle)
        # Before jalv: in the cycle after a locate JACK hands clients the old bar
        # and beat, and jalv passes a position on only when it changes.
        transport = JackTransport(harness)
        # Drag files go to ~/.cache; no session bus, so no portal transfer is offered.
        jalv = harness.start(["jalv.gtk3", "-x", "-n", HOST, URI],
                             env={"LV2_PATH": os.path.dirname(bundle), "HOME": home, "XDG_CACHE_HOME": "",
                                  **no_session_bus(harness)},
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        inputs = wait_for_ports(harness, f"{HOST}:audio_in_")
        for source, destination in zip(["qtp-tone:out_1", "qtp-tone:out_2"], inputs):
            connect(harness, source, destination)

        frames = check_pass_through(harness, args.capture, 1.0)
        print(f"idle: the host's outputs carried {frames} frames of the input unchanged")

        time.sleep(3)  # the editor's web view loads the client page
        harness.go("plugin:3")
        # Record first, then the transport rolls.
        harness.wait_for_report("plugin-recording", timeout=120)
        transport.send("play")
        results = harness.wait_for_report("plugin", timeout=120)
        frames = check_pass_through(harness, args.capture, 1.0)
        print(f"recording: the host's outputs carried {frames} frames of the input unchanged")
        assert jalv.poll() is None, "jalv died"

        fallback = results.pop("fallback")
        page = os.path.join(bundle, "Resources", "Assets", "webviewplugin-gui-fallback.html")
        assert fallback.get("status") == 200 and same_page(fallback, page), fallback
        audio = results.pop("audio")
        timing = json.loads(results.pop("timing"))
        length = float(results.pop("length"))
        assert results == {"isStandalone": "false", "hasAudioInput": "true",
                           "openAudioSettings": "error_not_standalone", "version": "1.1.0",
                           "start": "recording_started", "stop": "recording_stopped"}, results
        assert 2.5 < length < 4.0, length
        channels, bits, rate, samples = decode_flac(json.loads(audio)["data"], harness.tmp)
        assert (channels, bits, rate) == (1, 16, RATE), (channels, bits, rate)
        assert abs(len(samples) / rate - length) < 0.01, (len(samples), length)
        steps = [s + PERIOD // 2 for s in samples]
        breaks = ramp_breaks(steps)
        assert not breaks, f"the recorded ramp breaks at frames {breaks[:5]}"
        print(f"jalv: the page got the plugin-case answers and a {length:.2f} s take of exactly the ramp fed in")
        rolled = check_take_timing(timing, samples)
        print(f"jalv: the take's timing is JACK's transport: stopped at bar 3 beat 2 at Record, then rolling from there"
              f" at {TEMPO:g} BPM in 4/4 ({rolled:.3f} quarter notes to Stop)")

        check_drag_out(harness, args.drop_target, os.path.join(home, ".cache", "quorvel-transcription-plugin", "midi"))
        assert jalv.poll() is None, "jalv died"
        print("jalv: a MIDI file dragged out of the editor reached the drop target whole")
        print("plugin host test passed")
    finally:
        harness.close()


if __name__ == "__main__":
    main()
