"""The .deb as a user gets it: CPack builds it from this build tree; it holds
the executable under a name without spaces, the fallback page in the data
folder, a valid desktop entry and an icon. Unpacked into a fresh folder, the
installed application serves the fallback page from its installed location,
and a user sent there by a client page that lost its service can record in it
and go back with "Try again" to the client page, the recording still running.
As root (and when the package is not installed already), apt installs and
removes it cleanly."""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time
from urllib.parse import urlencode

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "tunes")]
import x11  # noqa: E402
from bridge_test import APP_NAME, PORT, Harness, same_page  # noqa: E402
from transcription_test import (Layout, Page, click_and_see, wait_for_client_port, wait_for_idle_page,  # noqa: E402
                                window_of_size, xdotool)

PACKAGE = "quorvel-transcription-plugin"
PAGE = "webviewplugin-gui-fallback.html"
# Where the test page (page/scenario.js) sends the user, and where "Try again" leads back to.
CLIENT_RETURN = f"http://127.0.0.1:{PORT}/client?returned"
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


def measure_page(harness):
    """Where Record and Try again are in the window, and how Record looks
    before a take, with the page opened as a client page that lost its service
    opens it: measured in the served copy of the same page (web/dist), whose
    probe tells where its elements are."""
    page = Page(harness, search=urlencode({"client": CLIENT_RETURN}))
    app = harness.start_app("none")
    page.event("info", 60)
    page.find_offset(x11.app_window_geometry(harness.server.display, APP_NAME, app.pid))
    layout = Layout(page, harness)
    layout.place(page, "retry")
    harness.stop(app)
    # Back to the test page, and its reports only.
    shutil.rmtree(harness.page_root)
    shutil.copytree(os.path.join(HERE, "page"), harness.page_root)
    os.remove(harness.reports)
    return layout


def serve_from_installed_location(harness, root):
    """Marks the installed page, starts the installed executable and has the
    client page fetch the fallback page: it must be the marked copy."""
    page = os.path.join(root, "usr", "share", PACKAGE, "Assets", PAGE)
    with open(page, "a", encoding="utf-8") as f:
        f.write("<!-- installed copy -->\n")

    app = harness.start_app("none")
    harness.go("fallback")
    got = harness.wait_for_report("fallback", timeout=60)
    assert got.get("status") == 200 and got.get("type") == "text/html", got
    assert same_page(got, page), "the page did not come from the installed data folder"
    return app


def use_fallback_page(harness, app, layout):
    """The page as a user meets it: the client page goes to it, the user
    starts a recording there and presses "Try again", which returns to the
    client page; the recording it started is still running."""
    window = window_of_size(harness, app, layout.size)
    harness.wait_for_report("offline", timeout=60)
    wait_for_idle_page(harness, window, layout, timeout=60)
    click_and_see(harness, window, layout.places["record"], "Record")
    retry = layout.places["retry"]
    xdotool(harness, "mousemove", window[0] + retry[0], window[1] + retry[1])
    time.sleep(0.2)
    xdotool(harness, "click", "1")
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

        harness = Harness(app=os.path.join(root, "usr", "bin", PACKAGE), tone=None)
        try:
            wait_for_client_port()
            harness.start_server()
            layout = measure_page(harness)
            app = serve_from_installed_location(harness, root)
            use_fallback_page(harness, app, layout)
        finally:
            harness.close()

        install_and_remove_with_apt(deb)
    print("package test passed")


if __name__ == "__main__":
    main()
