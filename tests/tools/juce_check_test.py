"""The build accepts only a JUCE that carries our patches.

Every patch in patches/ has its text in cmake/juce-patch-markers.txt, and that
text is one the patch adds. Configuring against an unpatched JUCE stops with a
message that names each missing patch and says how to get a patched tree: a
source tree named by QTP_JUCE_DIR (Debian's source, unpatched or missing the
last patch) and an installed JUCE package alike. Configure steps only: each
stops before JUCE itself is configured."""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def read_markers(source):
    markers = {}
    with open(os.path.join(source, "cmake", "juce-patch-markers.txt"), encoding="utf-8") as f:
        for line in f:
            if re.match(r"\d", line):
                number, path, text = line.rstrip("\n").split("\t")
                markers[number] = (path, text)
    return markers


def added_lines(patch):
    """The lines a patch adds, by the file under modules/ they go to."""
    added, current = {}, None
    with open(patch, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("+++ "):
                current = re.sub(r"^b/modules/", "", line[4:].split("\t")[0].strip())
            elif line.startswith("+") and current:
                added.setdefault(current, []).append(line[1:])
    return added


def check_markers_cover_patches(source, patches, markers):
    numbers = {os.path.basename(p).split("-")[0]: p for p in patches}
    assert set(numbers) == set(markers), (
        f"patches without a marker: {sorted(set(numbers) - set(markers))}, "
        f"markers without a patch: {sorted(set(markers) - set(numbers))}")
    for number, (path, text) in markers.items():
        lines = added_lines(numbers[number]).get(path, [])
        assert any(text in line for line in lines), f"{os.path.basename(numbers[number])} adds no '{text}' to {path}"


def configure(source, build, *options):
    result = subprocess.run(["cmake", "-S", source, "-B", build, *options], capture_output=True, text=True)
    return result.returncode, " ".join((result.stdout + result.stderr).split())


def expect_refusal(what, source, build, options, missing_patches, present_patches):
    code, said = configure(source, build, *options)
    assert code != 0, f"{what}: configured against an unpatched JUCE"
    assert "lacks the project's patches to JUCE" in said and "scripts/setup.sh" in said, f"{what}: {said}"
    for patch in missing_patches:
        assert os.path.basename(patch) in said, f"{what}: {os.path.basename(patch)} not named: {said}"
    for patch in present_patches:
        assert os.path.basename(patch) not in said, f"{what}: {os.path.basename(patch)} named though applied"
    assert not os.path.exists(os.path.join(build, "juce")), f"{what}: JUCE was configured all the same"
    print(f"{what}: refused, naming {len(missing_patches)} missing patch(es)")


def fake_installed_juce(prefix, modules):
    """An installed JUCE 8.0.6 CMake package as Debian lays it out, pointing at
    the given modules; refused before any of its functions is needed."""
    config = os.path.join(prefix, "lib", "cmake", "JUCE-8.0.6")
    os.makedirs(config)
    with open(os.path.join(config, "JUCEConfigVersion.cmake"), "w") as f:
        # Debian's package answers only a request for its exact version, or none.
        f.write('set(PACKAGE_VERSION "8.0.6")\n'
                'if(NOT PACKAGE_FIND_VERSION OR PACKAGE_FIND_VERSION VERSION_EQUAL PACKAGE_VERSION)\n'
                '  set(PACKAGE_VERSION_COMPATIBLE TRUE)\n  set(PACKAGE_VERSION_EXACT TRUE)\nendif()\n')
    with open(os.path.join(config, "JUCEConfig.cmake"), "w") as f:
        f.write(f'set(JUCE_MODULES_DIR "{modules}" CACHE INTERNAL "The path to JUCE modules")\n')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True)
    args = parser.parse_args()
    source = os.path.abspath(args.source_dir)
    patches = sorted(glob.glob(os.path.join(source, "patches", "*.patch")))

    check_markers_cover_patches(source, patches, read_markers(source))
    print(f"each of the {len(patches)} patches has a marker that it adds")

    dscs = sorted(glob.glob(os.path.join(source, ".deps", "src", "juce_*.dsc")))
    if not dscs:
        print("no juce source package in .deps/src (scripts/setup.sh fetches it): configure checks skipped")
        return SKIP

    with tempfile.TemporaryDirectory(prefix="qtp-juce-check-") as tmp:
        unpatched = os.path.join(tmp, "juce")
        subprocess.run(["dpkg-source", "-x", dscs[-1], unpatched], check=True, capture_output=True)

        expect_refusal("an unpatched QTP_JUCE_DIR", source, os.path.join(tmp, "b1"),
                       [f"-DQTP_JUCE_DIR={unpatched}"], patches, [])

        # An installed package is looked for only without .deps/juce, so the
        # project's build files are configured from a copy without it.
        copy = os.path.join(tmp, "source")
        os.makedirs(copy)
        shutil.copy(os.path.join(source, "CMakeLists.txt"), copy)
        for folder in ("cmake", "patches"):
            shutil.copytree(os.path.join(source, folder), os.path.join(copy, folder))
        fake_installed_juce(os.path.join(tmp, "prefix"), os.path.join(unpatched, "modules"))
        expect_refusal("an unpatched installed JUCE", copy, os.path.join(tmp, "b2"),
                       [f"-DCMAKE_PREFIX_PATH={os.path.join(tmp, 'prefix')}"], patches, [])

        for patch in patches[:-1]:
            with open(patch, "rb") as f:
                subprocess.run(["patch", "-d", unpatched, "-p1", "--fuzz=0", "--batch", "--quiet"],
                               stdin=f, check=True)
        expect_refusal("a QTP_JUCE_DIR without the last patch", source, os.path.join(tmp, "b3"),
                       [f"-DQTP_JUCE_DIR={unpatched}"], patches[-1:], patches[:-1])
    print("juce check test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
