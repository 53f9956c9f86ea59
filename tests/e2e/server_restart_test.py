"""End-to-end test of a sound server that goes away and comes back under the
running application (Xvfb, the scenario page as a remote control):

- "pipewire-alsa": PipeWire and WirePlumber on a private session, the
  application with no settings, so on ALSA's default device (PipeWire's ALSA
  plugin);
- "pipewire-jack": the same session, the application on JACK through
  PipeWire's JACK library, recording the virtual source;
- "jackd": JACK's own server with the dummy backend and our JACK client.

The server is stopped during a recording and again while idle. While it is
gone the application must idle (at most 0.5 % of a core, its processor
time from /proc), answer "false" from hasAudioInput and append nothing. The
take must hold every frame recorded before the loss and none invented: the
source plays a ramp that numbers every frame, so each block of the take
must be consecutive frames of it (a silent or held block is not), and its
length must match the time the device ran. Once the server is back, the
application must open the same device by itself within seconds: the
recording goes on after what it held, and a new recording holds the
source's 440 Hz tone again. On quitting, the settings file must keep the
device the user chose."""
import argparse
import cmath
import json
import math
import os
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(__file__))
from bridge_test import APP_NAME, Harness, decode_flac  # noqa: E402
from hostile_page_test import cpu_seconds  # noqa: E402
from sound_servers import (PERIOD, TONE_AMPLITUDE, TONE_HZ, JackServer, PipeWireSession,  # noqa: E402
                           connections, wait_for)

# A JACK server of this test's own, which it stops and starts.
JACK_SERVER = "qtp-restart"
# The finest block any of the devices here hands over: a take is whole blocks.
CHUNK = 256
# What a device may still hand over after its server was told to stop.
RAN_SLACK = 0.1
# How long the server stays away, measuring the application meanwhile, and
# how long its idle is measured beforehand with the device running (shown).
GONE_SECONDS = 10.0
IDLE_SECONDS = 5.0
# The most of a core the application's process may use while it waits for its
# server. It uses about 0.1 % (a try to reopen the device every 2 s); a 10 ms
# tick over 10 s is 0.1 %, which leaves a shared machine room. A device that
# spins takes a whole core; a timer that wakes a hundred times a second
# (a window's or the web view's, as they once did) about 1 %.
WAITING_CPU_MAX = 0.005


class Remote:
    """The client page running the harness's steps (page/remote.js)."""

    def __init__(self, harness, rate):
        self.harness, self.rate, self.step = harness, rate, 0
        harness.go("remote")

    def call(self, *names, timeout=60):
        """The answers; the calls ran between self.sent and self.answered."""
        self.sent = time.time()
        path = os.path.join(self.harness.page_root, f"step{self.step}.txt")
        with open(path + ".part", "w") as f:
            f.write(json.dumps(names))
        os.replace(path + ".part", path)  # the page never reads half a step
        results = self.harness.wait_for_report(f"step{self.step}", timeout=timeout)
        self.answered = time.time()
        self.step += 1
        return results if len(names) > 1 else results[0]

    def take(self):
        """The take as the page exports it, decoded: mono 16-bit samples."""
        characters = self.call("getRecordedAudio", timeout=120)
        with open(self.harness.upload, encoding="ascii") as f:
            text = f.read()
        assert len(text) == characters, (len(text), characters)
        channels, bits, rate, samples = decode_flac(json.loads(text)["data"], self.harness.tmp)
        assert (channels, bits, rate) == (1, 16, self.rate), (channels, bits, rate)
        return samples

    def wait_for_input(self, answer, timeout):
        started = time.time()
        wait_for(f"hasAudioInput did not answer {answer} within {timeout} s",
                 lambda: self.call("hasAudioInput") == answer, timeout)
        return time.time() - started


def ramp_step(sample):
    return (sample + 16384) % PERIOD


def check_ramp(samples, what):
    """The take's blocks are consecutive frames of the ramp, up to its last
    one. A server without real time on a busy machine may skip or repeat a
    cycle between blocks (a jump), or hand over a silent cycle when its own
    source was late (a foreign block); both are counted, and must stay rare.
    Returns (jumps, foreign blocks)."""
    assert len(samples) >= CHUNK, f"{what}: only {len(samples)} frames"
    jumps, foreign = 0, []
    for start in range(0, len(samples), CHUNK):
        block = samples[start: start + CHUNK]
        first = ramp_step(block[0])
        if any(ramp_step(sample) != (first + i) % PERIOD for i, sample in enumerate(block)):
            foreign.append(start)
        elif start and first != (ramp_step(samples[start - 1]) + 1) % PERIOD:
            jumps += 1
    blocks = -(-len(samples) // CHUNK)
    assert len(foreign) <= blocks // 50, \
        f"{what}: {len(foreign)} of {blocks} blocks are not the source's (at frames {foreign[:10]})"
    last = len(samples) - CHUNK
    assert not foreign or foreign[-1] < last, f"{what}: its last block is not the source's: appended, not recorded"
    return jumps, len(foreign)


# Exact zeros in a row that make a silent cycle: the tone at half of full scale
# has at most two in a row.
SILENT_RUN = 64


def without_silent_cycles(samples):
    """The samples without their runs of SILENT_RUN or more exact zeros, and
    how many zeros those were."""
    kept, run = [], 0
    for value in list(samples) + [None]:
        if value == 0:
            run += 1
            continue
        if run < SILENT_RUN:
            kept.extend([0] * run)
        run = 0
        if value is not None:
            kept.append(value)
    return kept, len(samples) - len(kept)


def check_tone(samples, rate, what):
    """The source's tone is what the samples hold: its amplitude at 440 Hz,
    and nearly all of their power, in windows of whole cycles (50 ms at
    44.1 kHz). A server without real time on a busy machine hands over a
    silent cycle when its own source was late, the tone going on after it,
    or skips or repeats a cycle (see check_ramp). Either shifts the phase of
    all that follows, which a measure across the samples takes for another
    signal: so silent cycles are left out, each window is measured by
    itself, and both must stay rare. A wrong or silent signal is not the
    tone in any window. Returns (mean amplitude, silent frames, windows not
    the tone)."""
    kept, silent = without_silent_cycles(samples)
    assert silent <= len(samples) // 10, f"{what}: {silent} of {len(samples)} frames are silent cycles"
    size = rate // math.gcd(rate, int(TONE_HZ))
    step = cmath.exp(-2j * math.pi * TONE_HZ / rate)
    amplitudes, misses = [], []
    for start in range(0, len(kept) - size + 1, size):
        values = [v / 32768.0 for v in kept[start: start + size]]
        turn, component = 1.0, 0j
        for value in values:
            component += value * turn
            turn *= step
        amplitude = 2 * abs(component) / size
        power = sum(v * v for v in values) / size
        share = (amplitude * amplitude / 2) / power if power else 0.0
        amplitudes.append(amplitude)
        if not (abs(amplitude - TONE_AMPLITUDE) < 0.03 and share > 0.95):
            misses.append(f"{amplitude:.3f} at {start}, {share:.1%} of the power")
    assert amplitudes and len(misses) <= len(amplitudes) // 10, \
        f"{what}: {len(misses)} of {len(amplitudes)} windows not the source's tone at {TONE_HZ:.0f} Hz: {misses[:5]}"
    return sum(amplitudes) / len(amplitudes), silent, len(misses)


def cpu_share(app, seconds):
    """The share of a core the application's process used over the next seconds."""
    cpu_before, started = cpu_seconds(app.pid), time.time()
    time.sleep(seconds)
    return (cpu_seconds(app.pid) - cpu_before) / (time.time() - started)


def idle_while_gone(app, remote, length):
    """While the server is away: no input, nothing appended, and a process
    that all but sleeps."""
    share = cpu_share(app, GONE_SECONDS)
    has_input, now = remote.call("hasAudioInput", "getRecordingLength")
    assert has_input == "false", "hasAudioInput while the server is gone"
    assert now == length, f"the take grew from {length} s to {now} s with no device"
    assert share <= WAITING_CPU_MAX, \
        f"the application used {share:.2%} of a core with its server gone (at most {WAITING_CPU_MAX:.1%})"
    return share


APP_PORTS = (APP_NAME + ":in_1", APP_NAME + ":in_2")


def app_connections(server):
    return {port: peers for port, peers in connections(server.jack("jack_lsp", "-c")).items() if port in APP_PORTS}


def rewire(server):
    """As a patchbay would: the application's second input from the source's
    first port instead of its second (both carry the same signal)."""
    server.jack("jack_disconnect", server.SOURCE_PORTS[1], APP_PORTS[1])
    server.jack("jack_connect", server.SOURCE_PORTS[0], APP_PORTS[1])
    wired = app_connections(server)
    assert wired == {APP_PORTS[0]: [server.SOURCE_PORTS[0]], APP_PORTS[1]: [server.SOURCE_PORTS[0]]}, wired
    return wired


def loss_while_recording(app, remote, server, wired):
    assert remote.call("startRecording") == "recording_started"
    earliest, latest = remote.sent, remote.answered
    time.sleep(2.5)
    lost = time.time()
    server.stop()
    gone = remote.wait_for_input("false", timeout=10)
    recording, length = remote.call("isRecording", "getRecordingLength")
    assert recording == "true", "a recording waits for its device"
    share = idle_while_gone(app, remote, length)

    before = remote.take()
    jumps, foreign = check_ramp(before, "the take before the loss")
    assert f"{len(before) / remote.rate:.2f}" == length, (len(before), length)
    # The recording started while the page's call ran; the device may hand
    # over what it buffered (a block or two) after the signal.
    held = len(before) / remote.rate
    shortest, longest = lost - latest - RAN_SLACK, lost - earliest + RAN_SLACK
    assert shortest <= held <= longest, \
        f"the take holds {held:.3f} s, the device ran {lost - latest:.3f} to {lost - earliest:.3f} s"
    print(f"server stopped {lost - latest:.2f} to {lost - earliest:.2f} s into a recording: no input after "
          f"{gone:.1f} s; the take holds {len(before)} frames ({held:.3f} s) of the source "
          f"({jumps} jumps between blocks, {foreign} blocks not the source's); "
          f"application at {share:.2%} of a core while gone")

    back = time.time()
    server.start("tone")
    reopened = remote.wait_for_input("true", timeout=15)
    if wired:
        now = app_connections(server)
        assert now == wired, f"the application's ports came back connected to {now}, not {wired}"
        print(f"JACK ports back with the connections they had: {now}")
    time.sleep(3)
    assert remote.call("stopRecording") == "recording_stopped"
    stopped = time.time()
    after = remote.take()
    assert after[:len(before)] == before, "the take recorded before the loss changed"
    appended = len(after) - len(before)
    assert appended <= (stopped - back + 0.3) * remote.rate, \
        f"{appended / remote.rate:.2f} s appended while the server was back for {stopped - back:.2f} s"
    amplitude, silent, misses = check_tone(after[-remote.rate:], remote.rate, "the recording after the server came back")
    print(f"server back: device open again after {reopened:.1f} s, the recording went on: "
          f"{appended / remote.rate:.2f} s appended, ending in the tone ({amplitude:.3f} at {TONE_HZ:.0f} Hz; "
          f"{silent} frames of silent cycles, {misses} windows not the tone)")


def loss_while_idle(app, remote, server):
    length = remote.call("getRecordingLength")
    server.stop()
    gone = remote.wait_for_input("false", timeout=10)
    share = idle_while_gone(app, remote, length)
    server.start("tone")
    reopened = remote.wait_for_input("true", timeout=15)
    assert remote.call("startRecording") == "recording_started"
    time.sleep(2)
    assert remote.call("stopRecording") == "recording_stopped"
    take = remote.take()
    assert 1.5 < len(take) / remote.rate < 2.5, len(take)
    amplitude, silent, misses = check_tone(take, remote.rate, "a recording after the server came back")
    print(f"server stopped while idle: no input after {gone:.1f} s, application at {share:.2%} of a core; "
          f"back: device open again after {reopened:.1f} s, a new {len(take) / remote.rate:.2f} s take holds "
          f"the tone ({amplitude:.3f} at {TONE_HZ:.0f} Hz; {silent} frames of silent cycles, {misses} windows not "
          f"the tone)")


def settings_file(home):
    return os.path.join(home, "." + APP_NAME, APP_NAME + ".settings")


def saved_device(path):
    """The DEVICESETUP element the settings file holds under audioSetup, or None."""
    for value in ElementTree.parse(path).getroot():
        if value.get("name") == "audioSetup":
            return value.find("DEVICESETUP")
    return None


def start_app(harness, server, device):
    """The application with a fresh home; device None: no settings (ALSA's
    default device), else a JACK input device."""
    home = tempfile.mkdtemp(prefix="home-", dir=harness.tmp)
    if device is not None:
        os.mkdir(os.path.dirname(settings_file(home)))
        with open(settings_file(home), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="audioSetup">\n'
                    f'    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="" audioInputDeviceName="{device}"'
                    f' audioDeviceRate="{server.RATE}" audioDeviceBufSize="512"/>\n  </VALUE>\n</PROPERTIES>\n')
    env = harness.server.env(PATH=harness.path, HOME=home, JACK_DEFAULT_SERVER=JACK_SERVER,
                             **server.env(jack=device is not None))
    app = subprocess.Popen([harness.app_path], env=env, start_new_session=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    harness.processes.append(app)
    return app, home


def check_settings_kept(app, home, device):
    """The reopening is not the user's choice: the file keeps what was chosen."""
    os.kill(app.pid, signal.SIGTERM)
    assert app.wait(timeout=20) == 0
    saved = saved_device(settings_file(home))
    if device is None:
        assert saved is None, f"no device was chosen, but the settings name one: {saved.attrib}"
    else:
        assert saved is not None and saved.get("deviceType") == "JACK" \
            and saved.get("audioInputDeviceName") == device, saved
    print(f"settings file after quitting: {'no device chosen' if device is None else 'JACK, ' + device}, as before")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--tone", required=True)
    parser.add_argument("--server", required=True, choices=("pipewire-alsa", "pipewire-jack", "jackd"))
    args = parser.parse_args()

    harness = Harness(args.app, args.tone)
    server = None
    try:
        if args.server == "jackd":
            server, device = JackServer(JACK_SERVER, args.tone), JackServer.SOURCE
        else:
            server = PipeWireSession(harness.tmp)
            device = PipeWireSession.SOURCE if args.server == "pipewire-jack" else None
        harness.start_server()
        server.start("ramp")
        app, home = start_app(harness, server, device)
        remote = Remote(harness, server.RATE)
        remote.wait_for_input("true", timeout=30)

        idle = cpu_share(app, IDLE_SECONDS)
        print(f"application idle with its device running: {idle:.2%} of a core")
        wired = rewire(server) if device is not None else None
        loss_while_recording(app, remote, server, wired)
        loss_while_idle(app, remote, server)
        assert app.poll() is None, "the application died"
        check_settings_kept(app, home, device)
        print(f"server restart test ({args.server}) passed")
    finally:
        harness.close()
        if server is not None:
            server.close()


if __name__ == "__main__":
    main()
