"""The LV2 and the VST3 plugin in Ardour's headless Lua host
(ardour7-lua on Debian 12, ardour8-lua on Debian 13) on its Dummy backend, no
JACK, a private Xvfb display (with none, JUCE opens :0, which may be anyone's),
with a home, configuration and plugin cache of the test's
own and the hosts pointed at the build's bundles (LV2_PATH, VST3_PATH; the
VST3 indexed first by Ardour's scanner). For each format (ardour_session.lua):

1. a new session with a mono and a stereo track (strict I/O, as Ardour's
   add-track dialog makes them) and the plugin on each (the LV2 bundle's mono
   variant on the mono track): Ardour reports the plugin's inputs and outputs
   on the track as the track's own, 1/1 and 2/2, with a single instance of the
   plugin;
2. each track plays a known region (a ramp that numbers every frame, three
   steps a frame on the right channel, recorded offline from a Lua test
   signal: ardour_ramp.lua) and is rendered offline to a float file with the
   plugin active, deactivated and removed: every render holds exactly the
   region's samples, bit for bit;
3. the take: each track gets one plugin instance that hears the region in real
   time (the transport rolled over it) and another that hears the offline
   render; each records from its creation and leaves its take (the text the
   page would get) when deleted (TakeProbe, development builds). Every take
   must decode to silence, then exactly the region as the track played it
   (the mono track's channel; the mean of the stereo track's two), then
   silence: no missing input halves it and no stale host buffer is mixed in."""
import argparse
import array
import base64
import glob
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bridge_test import decode_flac  # noqa: E402
import x11  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
LV2_URI = "https://quorvel.example/plugins/transcription"
LV2_MONO_URI = LV2_URI + ":mono"
RATE = 48000
PLUGIN_NAME = "Quorvel Transcription Plugin"
MONO_PLUGIN_NAMES = {"LV2": "Quorvel Transcription Plugin (Mono)"}  # the plugin each format puts on a mono track
FRAMES = 100000  # over three ramp periods (32768) and no whole number of engine cycles
PERIOD = 32768  # the test signal's steps run from -16384 to 16383 (-0.5 to 0.5), exact in 16 bits


class Failure(Exception):
    pass


def find_ardour():
    """Ardour's headless Lua host and version: the newest ardourN-lua."""
    tools = sorted(((int(m.group(1)), path) for path in glob.glob("/usr/bin/ardour*-lua")
                    if (m := re.fullmatch(r"/usr/bin/ardour(\d+)-lua", path))), reverse=True)
    if not tools:
        raise Failure("Ardour's headless Lua host (/usr/bin/ardourN-lua) is not installed: "
                      "install the Debian package ardour (scripts/setup.sh does)")
    version, tool = tools[0]
    scanner = f"/usr/lib/ardour{version}/ardour-vst3-scanner"
    if not os.access(scanner, os.X_OK):
        raise Failure(f"{tool} is there but not Ardour's VST3 scanner {scanner}")
    return version, tool, scanner


def run(args, env, timeout):
    """Runs a host program in a process group of its own, which goes whatever happens."""
    process = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True, errors="replace", start_new_session=True)
    try:
        output, _ = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        output, _ = process.communicate()
        raise Failure(f"{os.path.basename(args[0])} did not finish within {timeout} s:\n{output[-3000:]}")
    finally:
        try:
            os.killpg(process.pid, signal.SIGKILL)  # anything it left behind
        except ProcessLookupError:
            pass
    return process.returncode, output


def read_float_wav(path):
    """The data of a 32-bit float WAV file (Ardour's native format), as bytes."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise Failure(f"{path} is not a RIFF WAVE file")
    position, fmt, samples = 12, None, None
    while position + 8 <= len(data):
        chunk, size = data[position:position + 4], struct.unpack_from("<I", data, position + 4)[0]
        body = data[position + 8:position + 8 + size]
        if chunk == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", body)
        elif chunk == b"data":
            samples = body
        position += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise Failure(f"{path} has no format or no data")
    tag, channels, _, _, _, bits = fmt
    if tag not in (3, 0xFFFE) or channels != 1 or bits != 32:
        raise Failure(f"{path} is not mono 32-bit float (format {tag}, {channels} channels, {bits} bits)")
    return samples


STEPS = (1, 3)  # the test signal's steps a frame on the left and right channel


def ramp_steps(first, step):
    """The test signal's steps (0 to 32767) on a channel, from frame number first."""
    return [(step * (first + i)) % PERIOD for i in range(FRAMES)]


def check_ramp(samples, first, step, path):
    """The test signal on one channel, from frame number first."""
    values = array.array("f")
    values.frombytes(samples)
    if len(values) != FRAMES:
        raise Failure(f"{path} holds {len(values)} frames, not {FRAMES}")
    expected = array.array("f", ((k - 16384) / 32768 for k in ramp_steps(first, step)))
    if values.tobytes() != expected.tobytes():
        bad = next(i for i in range(FRAMES) if samples[4 * i:4 * i + 4] != expected[i:i + 1].tobytes())
        raise Failure(f"the region recorded from the test signal is not the ramp from frame {bad} on: {path}")


def first_frame(samples):
    """The frame number the test signal's left channel starts at."""
    return round(array.array("f", samples[:4])[0] * 32768) + 16384


def expected_take(first, channels):
    """The take of a track playing the region, as 16-bit samples: its one channel, or the mean of its two."""
    steps = [ramp_steps(first, step) for step in STEPS[:channels]]
    return array.array("h", (sum(ks) // channels - 16384 for ks in zip(*steps)))


def read_takes(folder):
    """The takes the plugin's instances left, in the order they were made, each as
    (file name, 16-bit samples); takes that hold only silence are left out."""
    takes = []
    for path in sorted(glob.glob(os.path.join(folder, "take-*.json")),
                       key=lambda p: int(re.search(r"-(\d+)\.json$", p).group(1))):
        with open(path) as f:
            text = json.load(f)
        if text.get("mimeType") != "audio/flac":
            raise Failure(f"{path}: not the page's export text")
        channels, bits, rate, samples = decode_flac(text["data"], folder)
        if (channels, bits, rate) != (1, 16, RATE):
            raise Failure(f"{path}: {channels} channels, {bits} bits, {rate} Hz instead of mono 16-bit {RATE} Hz")
        if any(samples):
            takes.append((os.path.basename(path), array.array("h", samples)))
    return takes


def compare_take(label, take, want):
    """None when the take is silence, exactly the region as played, then silence; else what differs."""
    at = take.tobytes().find(want.tobytes())
    while at >= 0 and at % 2:
        at = take.tobytes().find(want.tobytes(), at + 1)
    if at < 0:
        differing = "none of it matches"
        start = next((i for i, v in enumerate(take) if v), 0)
        mismatch = next((i for i in range(min(len(want), len(take) - start)) if take[start + i] != want[i]), None)
        if mismatch is not None:
            differing = (f"from its first sound on, frame {mismatch} is {take[start + mismatch]} "
                         f"instead of {want[mismatch]}")
        return f"{label}: the take ({len(take)} frames) does not hold the region as the track played it: {differing}"
    start = at // 2
    if any(take[:start]) or any(take[start + len(want):]):
        return f"{label}: the take holds the region at frame {start}, but also sound outside it"
    return None


def compare(label, got, want):
    """None when the render is the region bit for bit, else what differs."""
    if got == want:
        return None
    got_values, want_values = array.array("f"), array.array("f")
    got_values.frombytes(got)
    want_values.frombytes(want)
    if len(got_values) != len(want_values):
        return f"{label}: {len(got_values)} frames instead of {len(want_values)}"
    differing = [i for i in range(len(got_values)) if got[4 * i:4 * i + 4] != want[4 * i:4 * i + 4]]
    silent = all(v == 0.0 for v in got_values)
    first = differing[0]
    return (f"{label}: {len(differing)} of {len(want_values)} frames differ from the region, the first at frame "
            f"{first} ({got_values[first]!r} instead of {want_values[first]!r})"
            + ("; the render is silent" if silent else ""))


def parse(output):
    lines = [line.split("\t")[1:] for line in output.splitlines() if line.startswith("qtp\t")]
    if ["done"] not in lines:
        raise Failure(f"the Ardour session did not run to its end:\n{output[-3000:]}")
    return lines


def check_format(kind, plugin_id, mono_plugin_id, tool, env, tmp):
    """Problems found with one plugin format, as a list of messages."""
    session = os.path.join(tmp, f"session-{kind.lower()}")
    probe = os.path.join(tmp, f"takes-{kind.lower()}")
    os.makedirs(probe)
    status, output = run([tool, os.path.join(HERE, "ardour_session.lua")],
                         dict(env, QTP_SESSION_DIR=session, QTP_PLUGIN_TYPE=kind,
                              QTP_PLUGIN_ID=plugin_id, QTP_MONO_PLUGIN_ID=mono_plugin_id,
                              QTP_FRAMES=str(FRAMES), QTP_TAKE_PROBE_DIR=probe), timeout=240)
    lines = parse(output)
    if status != 0:
        raise Failure(f"{os.path.basename(tool)} exited with status {status}:\n{output[-3000:]}")
    problems = []
    sources = {}
    firsts = {}
    wanted_takes = []
    for fields in lines:
        if fields[0] == "source":
            channels = int(fields[1])
            paths = fields[2:]
            if len(paths) != channels:
                raise Failure(f"the test signal's region on the {channels}-channel track has {len(paths)} channels")
            sources[channels] = [read_float_wav(p) for p in paths]
            firsts[channels] = first_frame(sources[channels][0])
            for c, (samples, path) in enumerate(zip(sources[channels], paths)):
                check_ramp(samples, firsts[channels], STEPS[c], path)
        elif fields[0] == "take":
            wanted_takes.append((int(fields[1]), fields[2]))
        elif fields[0] == "io":
            channels, inputs, outputs, natural_in, natural_out, count, name = fields[1:]
            track = "mono" if channels == "1" else "stereo"
            print(f"{kind} on the {track} track: {name}, {inputs} in / {outputs} out "
                  f"(the plugin's own {natural_in}/{natural_out}), {count} instance(s)")
            if (inputs, outputs, count) != (channels, channels, "1"):
                problems.append(f"{kind} on the {track} track: Ardour reports {inputs} in / {outputs} out "
                                f"and {count} instance(s), not {channels}/{channels} and 1")
            wanted_name = MONO_PLUGIN_NAMES.get(kind, PLUGIN_NAME) if channels == "1" else PLUGIN_NAME
            if name != wanted_name:
                problems.append(f"{kind} on the {track} track: Ardour loaded {name!r}, not {wanted_name!r}")
        elif fields[0] == "render":
            channels, state, paths = int(fields[1]), fields[2], fields[3:]
            track = "mono" if channels == 1 else "stereo"
            label = f"{kind} on the {track} track, plugin {state}"
            if len(paths) != channels:
                problems.append(f"{label}: the render has {len(paths)} channels, not {channels}")
                continue
            for c, path in enumerate(paths):
                side = "" if channels == 1 else (" left", " right")[c]
                problem = compare(label + side, read_float_wav(path), sources[channels][c])
                if problem:
                    problems.append(problem)
                else:
                    print(f"{label}{side}: {FRAMES} frames, the region bit for bit")
    if set(sources) != {1, 2}:
        raise Failure(f"the session did not report both tracks:\n{output[-3000:]}")

    takes = read_takes(probe)
    if len(takes) != len(wanted_takes):
        names = ", ".join(name for name, _ in takes) or "none"
        return problems + [f"{kind}: {len(takes)} takes with sound ({names}), not one for each of the "
                           f"{len(wanted_takes)} plugin instances that played the region (a development build?)"]
    for (channels, mode), (name, take) in zip(wanted_takes, takes):
        track = "mono" if channels == 1 else "stereo"
        label = f"{kind} on the {track} track, {mode} ({name})"
        problem = compare_take(label, take, expected_take(firsts[channels], channels))
        if problem:
            problems.append(problem)
        else:
            print(f"{label}: the take is the region as the track played it, {FRAMES} frames, and silence")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lv2-bundle", required=True)
    parser.add_argument("--vst3-bundle", required=True)
    args = parser.parse_args()
    lv2_bundle, vst3_bundle = os.path.abspath(args.lv2_bundle), os.path.abspath(args.vst3_bundle)

    tmp = tempfile.mkdtemp(prefix="qtp-ardour-")
    display = None
    try:
        version, tool, scanner = find_ardour()
        print(f"Ardour {version}: {tool}")
        home = os.path.join(tmp, "home")
        config, cache = os.path.join(home, ".config"), os.path.join(home, ".cache")
        scripts = os.path.join(config, f"ardour{version}", "scripts")
        os.makedirs(scripts)
        os.makedirs(cache)
        shutil.copy(os.path.join(HERE, "ardour_ramp.lua"), scripts)
        display = x11.Xvfb()
        env = {key: value for key, value in os.environ.items()
               if key not in ("DISPLAY", "WAYLAND_DISPLAY", "JACK_DEFAULT_SERVER", "LD_LIBRARY_PATH")}
        env.update(DISPLAY=display.display, HOME=home, XDG_CONFIG_HOME=config, XDG_CACHE_HOME=cache, XDG_DATA_HOME=os.path.join(home, "data"),
                   LV2_PATH=os.path.dirname(lv2_bundle), VST3_PATH=os.path.dirname(vst3_bundle))

        # The headless host only reads Ardour's plugin cache; the scanner fills it.
        status, output = run([scanner, "-f", vst3_bundle], dict(env, LD_LIBRARY_PATH=f"/usr/lib/ardour{version}"),
                             timeout=120)
        indexed = glob.glob(os.path.join(cache, f"ardour{version}", "vst", "*.v3i"))
        if status != 0 or not indexed:
            raise Failure(f"Ardour's VST3 scanner did not index {vst3_bundle} (status {status}):\n{output[-3000:]}")

        problems = []
        for kind, plugin_id, mono_plugin_id in (("LV2", LV2_URI, LV2_MONO_URI), ("VST3", PLUGIN_NAME, PLUGIN_NAME)):
            problems += check_format(kind, plugin_id, mono_plugin_id, tool, env, tmp)
        if problems:
            raise Failure("the plugin in Ardour:\n  " + "\n  ".join(problems))
        print("Ardour test passed")
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        sys.exit(1)
    finally:
        if display is not None:
            display.close()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
