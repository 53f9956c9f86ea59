"""Starts the built application under a private Xvfb with a fresh home folder,
checks its window, closes it as a window manager would and checks the settings
file that the application writes at shutdown."""
import argparse
import os
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(__file__))
import x11  # noqa: E402

APP_NAME = "Quorvel Transcription Plugin"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    args = parser.parse_args()

    server = x11.Xvfb()
    home = tempfile.mkdtemp(prefix="qtp-home-")
    app = subprocess.Popen([args.app], env=server.env(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config")),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        # The editor switches to a native title bar, which recreates the
        # window, then sizes and centres it: look until that has settled.
        deadline = time.time() + 30
        while time.time() < deadline:
            try:
                window = x11.wait_for_window(server.display, APP_NAME, app.pid)
                x, y, width, height = x11.window_geometry(server.display, window)
            except subprocess.CalledProcessError:
                continue
            if (width, height) == (640, 900):
                break
            time.sleep(0.2)
        assert (width, height) == (640, 900), f"window is {width}x{height}"
        assert (x, y) == ((1280 - 640) // 2, (1024 - 900) // 2), f"window is not centred: {x},{y}"
        assert "WM_DELETE_WINDOW" in x11.window_property(server.display, window, "WM_PROTOCOLS")
        time.sleep(1)  # let the page start loading, as a user would

        x11.request_close(server.display, window)
        assert app.wait(timeout=30) == 0, f"exit code {app.returncode}"

        settings = os.path.join(home, "." + APP_NAME, APP_NAME + ".settings")
        assert os.path.isfile(settings), "no settings file at " + settings
        values = {v.get("name"): v.get("val") for v in ET.parse(settings).getroot().iter("VALUE")}
        for key in ("audioSetup", "shouldMuteInput", "filterState", "windowX", "windowY"):
            assert key in values, f"{key} missing from {sorted(values)}"
        assert values["shouldMuteInput"] == "0", values["shouldMuteInput"]
        assert (int(values["windowX"]), int(values["windowY"])) == (x, y)
        print("launch test passed")
    finally:
        try:
            os.killpg(app.pid, 9)  # the web view's helper processes too
        except ProcessLookupError:
            pass
        app.wait()
        server.close()


if __name__ == "__main__":
    main()
