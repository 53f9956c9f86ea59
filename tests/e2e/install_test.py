"""What a user installs from this build tree, as `cmake --install` and CPack
make it. A release build installs and packages an application that loads the
product's client page, or the address named for the build, and never the
development page unless that was named; a development build, whose page only
the tests serve, refuses both with a message that names the way to install."""
import argparse
import glob
import os
import subprocess
import sys
import tempfile

PACKAGE = "quorvel-transcription-plugin"
FILES = [
    f"bin/{PACKAGE}",
    f"share/{PACKAGE}/Assets/webviewplugin-gui-fallback.html",
    f"share/applications/{PACKAGE}.desktop",
    f"share/icons/hicolor/scalable/apps/{PACKAGE}.svg",
]


def without_override():
    env = dict(os.environ)
    env.pop("QTP_INSTALL_DEVELOPMENT_BUILD", None)
    return env


def check_client_address(prefix, url, development_url, what):
    for path in FILES:
        assert os.path.isfile(os.path.join(prefix, path)), f"{what}: {path} missing"
    with open(os.path.join(prefix, FILES[0]), "rb") as f:
        executable = f.read()
    assert url.encode() + b"\0" in executable, f"{what}: the executable does not load {url}"
    if development_url != url:
        assert development_url.encode() not in executable, f"{what}: the executable holds {development_url}"
    print(f"{what}: the application loads {url}")


def check_release(build_dir, url, development_url):
    with tempfile.TemporaryDirectory(prefix="qtp-install-") as tmp:
        prefix = os.path.join(tmp, "prefix")
        subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix],
                       check=True, capture_output=True, env=without_override())
        check_client_address(prefix, url, development_url, "cmake --install")

        out = os.path.join(tmp, "deb")
        subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-B", out],
                       check=True, capture_output=True, env=without_override())
        (deb,) = glob.glob(os.path.join(out, f"{PACKAGE}_*.deb"))
        root = os.path.join(tmp, "root")
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        check_client_address(os.path.join(root, "usr"), url, development_url, os.path.basename(deb))


def check_development_refused(build_dir, url):
    with tempfile.TemporaryDirectory(prefix="qtp-install-") as tmp:
        prefix = os.path.join(tmp, "prefix")
        attempts = {
            "cmake --install": ["cmake", "--install", build_dir, "--prefix", prefix],
            "cpack": ["cpack", "-G", "DEB", "--config", os.path.join(build_dir, "CPackConfig.cmake"),
                      "-B", os.path.join(tmp, "deb")],
        }
        for what, command in attempts.items():
            result = subprocess.run(command, capture_output=True, text=True, env=without_override())
            said = " ".join((result.stdout + result.stderr).split())
            assert result.returncode != 0, f"{what} installed a development build"
            assert "is a development build" in said and url in said and "scripts/install.sh" in said, said
        assert not os.path.exists(prefix), "a refused installation left files behind"
        assert not glob.glob(os.path.join(tmp, "deb", "*.deb")), "a refused package was made"
    print("cmake --install and cpack refuse the development build")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--named-url", default="", help="the address named for this build, if any")
    parser.add_argument("--product-url", required=True)
    parser.add_argument("--development-url", required=True)
    parser.add_argument("--development", action="store_true", help="a development build: must refuse to install")
    args = parser.parse_args()
    if args.development:
        check_development_refused(args.build_dir, args.named_url or args.development_url)
    else:
        check_release(args.build_dir, args.named_url or args.product_url, args.development_url)
    print("install test passed")


if __name__ == "__main__":
    sys.exit(main())
