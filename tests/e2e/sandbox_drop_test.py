"""End-to-end test of drops into sandboxed applications, made the way Flatpak
makes them, with bubblewrap. The real application runs under Xvfb with a
session bus of its own on which the desktop's document portal
(xdg-document-portal) can be started; two GTK drop targets of ours each run
inside a bwrap sandbox:

- one with a private /tmp and the home folder visible (a Flatpak application
  with access to the home folder): it receives the file's URI and reads exactly
  the page's bytes from the user's cache folder, while a file where drag files
  used to go (the shared /tmp) does not exist for it;
- one that sees neither /tmp nor the home folder (a strict Flatpak sandbox,
  which the portal tells by its /.flatpak-info): it takes the drag's
  application/vnd.portal.filetransfer key, retrieves the file through the
  portal and reads exactly the page's bytes from the document store; the key
  works once, and the file cannot be written through it.

When the document portal cannot run here (it needs FUSE), the first part
still runs and the test says so and ends as skipped (exit status 77)."""
import argparse
import base64
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
import x11  # noqa: E402
from bridge_test import APP_NAME, Harness  # noqa: E402
from drag_test import (PLAIN_TYPES, PORTAL_TYPE, DropTarget, app_home, check_dropped_file, gesture,  # noqa: E402
                       lines_with, offered_types, read_by_target)

HOME_TARGET_AT = (10, 10)
STRICT_TARGET_AT = (10, 400)
NAMES = ["Groove ✓.mid", "strict take.mid"]
APP_ID = "org.quorvel.test.SandboxedDropTarget"
PORTAL = ["--dest", "org.freedesktop.portal.Documents", "--object-path", "/org/freedesktop/portal/documents"]
SKIPPED = 77


def home_sandbox(home, program):
    """A private /tmp (only the X server's sockets shared), the home folder visible."""
    return ["bwrap", "--dev-bind", "/", "/", "--tmpfs", "/tmp", "--bind", "/tmp/.X11-unix", "/tmp/.X11-unix",
            "--bind", home, home, "--ro-bind", program, program]


def strict_sandbox(tmp, runtime, program):
    """Only the system's programs, the X server's and the session bus's sockets,
    and this application's view of the document store: no /tmp, no home."""
    info = os.path.join(tmp, "flatpak-info")
    with open(info, "w") as f:
        f.write(f"[Application]\nname={APP_ID}\n\n[Instance]\ninstance-id=1\n")
    args = ["bwrap", "--tmpfs", "/", "--ro-bind", "/usr", "/usr", "--ro-bind", "/etc", "/etc",
            "--proc", "/proc", "--dev", "/dev", "--dir", "/sandbox-home",
            "--bind", "/tmp/.X11-unix", "/tmp/.X11-unix", "--bind", os.path.join(runtime, "bus"), os.path.join(runtime, "bus"),
            "--bind", os.path.join(runtime, "doc", "by-app", APP_ID), os.path.join(runtime, "doc"),
            "--ro-bind", info, "/.flatpak-info", "--ro-bind", program, "/app/drop_target",
            "--setenv", "HOME", "/sandbox-home", "--setenv", "GSETTINGS_BACKEND", "memory", "--setenv", "NO_AT_BRIDGE", "1"]
    for top in ("bin", "sbin", "lib", "lib32", "lib64", "libx32"):
        path = "/" + top
        if os.path.islink(path):
            args += ["--symlink", os.readlink(path), path]
        elif os.path.isdir(path):
            args += ["--ro-bind", path, path]
    return args


def run_inside(harness, sandbox, *command):
    return subprocess.run([*sandbox, *command], env=harness.env(), capture_output=True, timeout=30)


def start_session_bus(harness, runtime):
    """A session bus whose address is runtime/bus, as a desktop's is $XDG_RUNTIME_DIR/bus."""
    data = os.path.join(harness.tmp, "portal-data")
    os.makedirs(data)
    bus = harness.start(["dbus-daemon", "--session", "--nofork", "--print-address",
                         "--address=unix:path=" + os.path.join(runtime, "bus")],
                        env={"XDG_RUNTIME_DIR": runtime, "XDG_DATA_HOME": data},
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    address = bus.stdout.readline().strip()
    assert address.startswith("unix:"), "the session bus did not start"
    return bus, {"DBUS_SESSION_BUS_ADDRESS": address, "XDG_RUNTIME_DIR": runtime}


def start_portal(harness, bus_env):
    """Starts the document portal by asking its FileTransfer version; None when it runs, else why not."""
    result = subprocess.run(["gdbus", "call", "--session", *PORTAL, "--timeout", "20", "--method",
                             "org.freedesktop.DBus.Properties.Get", "org.freedesktop.portal.FileTransfer", "version"],
                            env=harness.env(**bus_env), capture_output=True, text=True, timeout=30)
    if result.returncode != 0:
        return (result.stderr or result.stdout).strip() or "no answer"
    return None


def stop_session_bus(harness, bus, runtime):
    """The bus and the services it started go; the document store is unmounted."""
    Harness.stop(bus)
    store = os.path.join(runtime, "doc")
    deadline = time.time() + 10
    while time.time() < deadline and any(line.split()[1] == store for line in open("/proc/self/mounts")):
        time.sleep(0.2)
    if any(line.split()[1] == store for line in open("/proc/self/mounts")):
        subprocess.run(["fusermount3", "-u", "-z", store], check=False)


def check_old_location_unseen(harness, sandbox, sent, new_path):
    """Where drag files used to go, $TMPDIR (/tmp), the home sandbox sees nothing; the new place it reads."""
    old_root = tempfile.mkdtemp(prefix="qtp-old-", dir="/tmp")
    try:
        old_folder = os.path.join(old_root, f"quorvel-midi-{os.geteuid()}")
        os.mkdir(old_folder, 0o700)
        old_path = os.path.join(old_folder, sent["name"])
        with open(old_path, "wb") as f:
            f.write(base64.b64decode(sent["data"]))
        old = run_inside(harness, sandbox, "cat", old_path)
        new = run_inside(harness, sandbox, "cat", new_path)
        assert old.returncode != 0, "a sandbox with its own /tmp must not see the host's /tmp"
        assert new.returncode == 0 and new.stdout == base64.b64decode(sent["data"]), new
        print(f"old location {old_path}: unseen in the sandbox ({old.stderr.decode().strip()})")
    finally:
        subprocess.run(["rm", "-rf", old_root], check=False)


def check_portal_drop(harness, drop, sent, runtime, bus_env, sandbox, cache_path, home):
    types = offered_types(drop)
    assert types == ["text/uri-list", PORTAL_TYPE, "text/plain", "UTF8_STRING"], types
    keys = lines_with(drop, "key ")
    assert len(keys) == 1 and keys[0], drop
    files = lines_with(drop, "file ")
    assert len(files) == 1, drop
    store = os.path.join(runtime, "doc") + "/"
    assert files[0].startswith(store) and os.path.basename(files[0]) == sent["name"], files
    assert read_by_target(drop, files[0]) == base64.b64decode(sent["data"], validate=True)
    print(f"portal key {keys[0]} -> {files[0]}: {len(base64.b64decode(sent['data']))} bytes read in the strict sandbox")

    # The sandbox sees neither the file in the cache folder, nor the home folder, nor files in /tmp.
    for hidden in (cache_path, home, harness.page_root):
        assert run_inside(harness, sandbox, "test", "-e", hidden).returncode == 1, hidden
    # Read-only: the document cannot be written through.
    written = run_inside(harness, sandbox, "sh", "-c", 'printf x >> "$1"', "-", files[0])
    assert written.returncode != 0, "the portal's copy must be read-only"
    with open(cache_path, "rb") as f:
        assert f.read() == base64.b64decode(sent["data"]), "the file is unchanged"
    # Autostop: the key worked once.
    again = subprocess.run(["gdbus", "call", "--session", *PORTAL, "--method",
                            "org.freedesktop.portal.FileTransfer.RetrieveFiles", keys[0], "{}"],
                           env=harness.env(**bus_env), capture_output=True, text=True, timeout=30)
    assert again.returncode != 0, f"the key must work once: {again.stdout}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--drop-target", required=True)
    args = parser.parse_args()
    program = os.path.abspath(args.drop_target)

    # Sandboxes need user namespaces, which a chroot or a locked-down kernel refuses.
    probe = subprocess.run(["bwrap", "--dev-bind", "/", "/", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        print(f"no sandbox can be made here: {probe.stderr.strip()}")
        sys.exit(SKIPPED)

    harness = Harness(args.app, tone=None)
    bus = None
    runtime = tempfile.mkdtemp(prefix="runtime-", dir=harness.tmp)
    try:
        bus, bus_env = start_session_bus(harness, runtime)
        portal_problem = start_portal(harness, bus_env)
        if portal_problem:
            print(f"the document portal cannot run here: {portal_problem}")

        harness.start_server()
        app = harness.start_app("none", env={"XDG_CACHE_HOME": "", **bus_env})
        home = app_home(harness)
        folder = os.path.join(home, ".cache", "quorvel-transcription-plugin", "midi")
        home_target = DropTarget(harness, program, "QTP Home Sandbox", HOME_TARGET_AT,
                                 sandbox=home_sandbox(home, program))
        strict = strict_sandbox(harness.tmp, runtime, program) if not portal_problem else None
        strict_target = (DropTarget(harness, "/app/drop_target", "QTP Strict Sandbox", STRICT_TARGET_AT, PORTAL_TYPE,
                                    sandbox=[*strict, "--setenv", "DBUS_SESSION_BUS_ADDRESS", bus_env["DBUS_SESSION_BUS_ADDRESS"],
                                             "--setenv", "XDG_RUNTIME_DIR", runtime])
                         if strict else None)

        harness.go("drag\n" + "\n".join(NAMES))
        harness.wait_for_report("drag-ready", timeout=60)
        wx, wy, _, _ = x11.app_window_geometry(harness.server.display, APP_NAME, app.pid)
        in_page = (wx + 150, wy + 150)

        # A Flatpak application with access to the home folder.
        gesture(harness, in_page, (HOME_TARGET_AT[0] + 130, HOME_TARGET_AT[1] + 130))
        sent = harness.wait_for_report("drag0")
        assert sent["answer"] == "ok", sent
        drop = home_target.next_drop()
        path = check_dropped_file(drop, sent, folder)
        assert offered_types(drop) == (PLAIN_TYPES if portal_problem else
                                       ["text/uri-list", PORTAL_TYPE, "text/plain", "UTF8_STRING"]), drop
        print(f"home sandbox read {path}: {len(base64.b64decode(sent['data']))} bytes, exactly the page's")
        check_old_location_unseen(harness, home_sandbox(home, program), sent, path)

        if portal_problem:
            print("portal part skipped: see above")
            sys.exit(SKIPPED)

        # A strict sandbox: the file only through the document portal.
        gesture(harness, in_page, (STRICT_TARGET_AT[0] + 130, STRICT_TARGET_AT[1] + 130))
        sent = harness.wait_for_report("drag1")
        assert sent["answer"] == "ok", sent
        check_portal_drop(harness, strict_target.next_drop(), sent, runtime, bus_env, strict,
                          os.path.join(folder, sent["name"]), home)
        assert home_target.lines.empty(), "one drop for each release over a target"
        assert app.poll() is None, "the application keeps running"
        print("sandbox drop test passed")
    finally:
        if bus is not None:
            stop_session_bus(harness, bus, runtime)
        harness.close()


if __name__ == "__main__":
    main()
