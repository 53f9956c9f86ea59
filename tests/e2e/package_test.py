"""The .deb as a user gets it: CPack builds it from this build tree; it holds
the executable under a name without spaces, the fallback page in the data
folder, a valid desktop entry and an icon. Unpacked into a fresh folder, the
installed application serves the fallback page from its installed location.
As root (and when the package is not installed already), apt installs and
removes it cleanly."""
import argparse
import glob
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
import x11  # noqa: E402
from bridge_test import APP_NAME, Harness, same_page  # noqa: E402

PACKAGE = "quorvel-transcription-plugin"
PAGE = "webviewplugin-gui-fallback.html"
# Centres of the fallback page's buttons in the window (DejaVu Sans, 640 wide).
TRY_AGAIN, START = (71, 151), (72, 313)
FILES = [
    f"./usr/bin/{PACKAGE}",
    f"./usr/share/{PACKAGE}/Assets/{PAGE}",
    f"./usr/share/applications/{PACKAGE}.desktop",
    f"./usr/share/icons/hicolor/scalable/apps/{PACKAGE}.svg",
]


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs).stdout


def build_package(build_dir, out_dir):
    # The development build refuses to be packaged unless told that this is
    # only a trial of the packaging (its page is the tests' loopback page).
    env = dict(os.environ, QTP_INSTALL_DEVELOPMENT_BUILD="1")
    run("cpack", "-G", "DEB", "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-B", out_dir, env=env)
    (deb,) = glob.glob(os.path.join(out_dir, f"{PACKAGE}_*.deb"))
    return deb


def check_contents(deb):
    listed = {line.split()[-1] for line in run("dpkg-deb", "-c", deb).splitlines()}
    for path in FILES:
        assert path in listed, f"{path} missing from the package"
    depends = run("dpkg-deb", "-f", deb, "Depends")
    for needed in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libflac"):
        assert needed in depends, (needed, depends)


def serve_from_installed_location(harness, root):
    """Marks the installed page, starts the installed executable and has the
    client page fetch the fallback page: it must be the marked copy."""
    page = os.path.join(root, "usr", "share", PACKAGE, "Assets", PAGE)
    with open(page, "a", encoding="utf-8") as f:
        f.write("<!-- installed copy -->\n")

    harness.start_server()
    harness.app_path = os.path.join(root, "usr", "bin", PACKAGE)
    app = harness.start_app("none")
    harness.go("fallback")
    got = harness.wait_for_report("fallback", timeout=60)
    assert got.get("status") == 200 and got.get("type") == "text/html", got
    assert same_page(got, page), "the page did not come from the installed data folder"
    return app


def use_fallback_page(harness, app):
    """The page as a user meets it: the client page goes to it, the user
    starts a recording there and presses "Try again", which returns to the
    client page; the recording it started is still running."""
    wx, wy, _, _ = x11.app_window_geometry(harness.server.display, APP_NAME, app.pid)
    harness.wait_for_report("offline", timeout=60)
    time.sleep(2)  # the fallback page loads
    for x, y in (START, TRY_AGAIN):
        subprocess.run(["xdotool", "mousemove", str(wx + x), str(wy + y), "click", "1"], env=harness.env(), check=True)
        time.sleep(1)
    returned = harness.wait_for_report("returned", timeout=30)
    assert returned["isRecording"] == "true", returned


def install_and_remove_with_apt(deb):
    if os.geteuid() != 0:
        print("not root: apt install and removal skipped")
        return
    if subprocess.run(["dpkg", "-s", PACKAGE], capture_output=True).returncode == 0:
        print(f"{PACKAGE} is installed on this machine already: apt install and removal skipped")
        return
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    try:
        run("apt-get", "install", "-y", "-q", "--no-install-recommends", os.path.abspath(deb), env=env)
        for path in FILES:
            assert os.path.exists(path[1:]), f"{path[1:]} not installed"
        run("desktop-file-validate", f"/usr/share/applications/{PACKAGE}.desktop")
    finally:
        run("apt-get", "remove", "--purge", "-y", "-q", PACKAGE, env=env)
    for path in FILES:
        assert not os.path.exists(path[1:]), f"{path[1:]} left behind"
    assert not os.path.exists(f"/usr/share/{PACKAGE}"), "data folder left behind"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="qtp-package-") as tmp:
        deb = build_package(args.build_dir, tmp)
        check_contents(deb)
        root = os.path.join(tmp, "root")
        run("dpkg-deb", "-x", deb, root)
        run("desktop-file-validate", os.path.join(root, "usr", "share", "applications", f"{PACKAGE}.desktop"))

        harness = Harness(app=None, tone=None)
        try:
            app = serve_from_installed_location(harness, root)
            use_fallback_page(harness, app)
        finally:
            harness.close()

        install_and_remove_with_apt(deb)
    print("package test passed")


if __name__ == "__main__":
    main()
