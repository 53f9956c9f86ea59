"""The LV2 and the VST3 plugin in Ardour's headless Lua host
(ardour7-lua on Debian 12, ardour8-lua on Debian 13) on its Dummy backend, no
JACK and no display, with a home, configuration and plugin cache of the test's
own and the hosts pointed at the build's bundles (LV2_PATH, VST3_PATH; the
VST3 indexed first by Ardour's scanner). For each format (ardour_session.lua):

1. a new session with a mono and a stereo track (strict I/O, as Ardour's
   add-track dialog makes them) and the plugin on each: Ardour reports the
   plugin's inputs and outputs on the track as the track's own, 1/1 and 2/2,
   with a single instance of the plugin;
2. each track plays a known region (a ramp that numbers every frame, the
   right channel negated, recorded offline from a Lua test signal:
   ardour_ramp.lua) and is rendered offline to a float file with the plugin
   active, deactivated and removed: every render holds exactly the region's
   samples, bit for bit."""
import argparse
import array
import glob
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
LV2_URI = "https://quorvel.example/plugins/transcription"
PLUGIN_NAME = "Quorvel Transcription Plugin"
FRAMES = 100000  # over a ramp period (65536) and no whole number of engine cycles
PERIOD = 65536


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


def check_ramp(samples, sign, path):
    """The test signal: each frame one step after the one before, from wherever it starts."""
    values = array.array("f")
    values.frombytes(samples)
    if len(values) != FRAMES:
        raise Failure(f"{path} holds {len(values)} frames, not {FRAMES}")
    first = round(sign * values[0] * 32768) + 32768
    expected = array.array("f", (sign * ((((first + i) % PERIOD) - 32768) / 32768) for i in range(FRAMES)))
    if values.tobytes() != expected.tobytes():
        bad = next(i for i in range(FRAMES) if samples[4 * i:4 * i + 4] != expected[i:i + 1].tobytes())
        raise Failure(f"the region recorded from the test signal is not the ramp from frame {bad} on: {path}")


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


def check_format(kind, plugin_id, tool, env, tmp):
    """Problems found with one plugin format, as a list of messages."""
    session = os.path.join(tmp, f"session-{kind.lower()}")
    status, output = run([tool, os.path.join(HERE, "ardour_session.lua")],
                         dict(env, QTP_SESSION_DIR=session, QTP_PLUGIN_TYPE=kind,
                              QTP_PLUGIN_ID=plugin_id, QTP_FRAMES=str(FRAMES)), timeout=240)
    lines = parse(output)
    if status != 0:
        raise Failure(f"{os.path.basename(tool)} exited with status {status}:\n{output[-3000:]}")
    problems = []
    sources = {}
    for fields in lines:
        if fields[0] == "source":
            channels = int(fields[1])
            paths = fields[2:]
            if len(paths) != channels:
                raise Failure(f"the test signal's region on the {channels}-channel track has {len(paths)} channels")
            sources[channels] = [read_float_wav(p) for p in paths]
            for c, (samples, path) in enumerate(zip(sources[channels], paths)):
                check_ramp(samples, -1 if c == 1 else 1, path)
        elif fields[0] == "io":
            channels, inputs, outputs, natural_in, natural_out, count, name = fields[1:]
            track = "mono" if channels == "1" else "stereo"
            print(f"{kind} on the {track} track: {name}, {inputs} in / {outputs} out "
                  f"(the plugin's own {natural_in}/{natural_out}), {count} instance(s)")
            if (inputs, outputs, count) != (channels, channels, "1"):
                problems.append(f"{kind} on the {track} track: Ardour reports {inputs} in / {outputs} out "
                                f"and {count} instance(s), not {channels}/{channels} and 1")
            if name != PLUGIN_NAME:
                problems.append(f"{kind}: Ardour loaded {name!r}, not {PLUGIN_NAME!r}")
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
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lv2-bundle", required=True)
    parser.add_argument("--vst3-bundle", required=True)
    args = parser.parse_args()
    lv2_bundle, vst3_bundle = os.path.abspath(args.lv2_bundle), os.path.abspath(args.vst3_bundle)

    tmp = tempfile.mkdtemp(prefix="qtp-ardour-")
    try:
        version, tool, scanner = find_ardour()
        print(f"Ardour {version}: {tool}")
        home = os.path.join(tmp, "home")
        config, cache = os.path.join(home, ".config"), os.path.join(home, ".cache")
        scripts = os.path.join(config, f"ardour{version}", "scripts")
        os.makedirs(scripts)
        os.makedirs(cache)
        shutil.copy(os.path.join(HERE, "ardour_ramp.lua"), scripts)
        env = {key: value for key, value in os.environ.items()
               if key not in ("DISPLAY", "WAYLAND_DISPLAY", "JACK_DEFAULT_SERVER", "LD_LIBRARY_PATH")}
        env.update(HOME=home, XDG_CONFIG_HOME=config, XDG_CACHE_HOME=cache, XDG_DATA_HOME=os.path.join(home, "data"),
                   LV2_PATH=os.path.dirname(lv2_bundle), VST3_PATH=os.path.dirname(vst3_bundle))

        # The headless host only reads Ardour's plugin cache; the scanner fills it.
        status, output = run([scanner, "-f", vst3_bundle], dict(env, LD_LIBRARY_PATH=f"/usr/lib/ardour{version}"),
                             timeout=120)
        indexed = glob.glob(os.path.join(cache, f"ardour{version}", "vst", "*.v3i"))
        if status != 0 or not indexed:
            raise Failure(f"Ardour's VST3 scanner did not index {vst3_bundle} (status {status}):\n{output[-3000:]}")

        problems = []
        for kind, plugin_id in (("LV2", LV2_URI), ("VST3", PLUGIN_NAME)):
            problems += check_format(kind, plugin_id, tool, env, tmp)
        if problems:
            raise Failure("the plugin in Ardour:\n  " + "\n  ".join(problems))
        print("Ardour test passed")
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        sys.exit(1)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
