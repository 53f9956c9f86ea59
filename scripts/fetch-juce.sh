#!/usr/bin/env bash
# Fetches the juce source package that our patches were made on (Debian 13's
# juce, pinned to its exact revision) from this machine's own Debian archive,
# with a private apt configuration: the machine's apt files and state stay
# untouched and nothing here needs root. Unpacks it with Debian's patches into
# .deps/juce, then applies ours from patches/ with no fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
deps="$root/.deps"
tree="$deps/juce"
stamp="$tree/.qtp-patched"

# The revision every file in patches/ was made on. Another revision may move
# or change the code a patch touches, so it is never taken instead.
version=8.0.6+ds-2
suite=trixie

fail() {
  echo >&2
  echo "fetch-juce: $*" >&2
  exit 1
}

# The tree is current when it was made of this revision with these patches.
applied() { echo "juce $version"; cat "$root"/patches/*.patch 2>/dev/null || true; }
if [[ -f "$stamp" ]] && cmp -s "$stamp" <(applied); then
  exit 0
fi

dsc="$deps/src/juce_$version.dsc"
if [[ ! -f "$dsc" ]]; then
  archive=$(bash "$root/scripts/debian-archive.sh") || exit 1
  apt_dir="$deps/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d" "$deps/src"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive $suite main" > "$apt_dir/sources.list"
  # Every path apt writes to is ours; as root apt would otherwise hand the
  # download to its _apt user, which may not be able to write there.
  apt_opts=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    -o "APT::Sandbox::User=$(id -un)"
  )
  echo "fetch-juce: reading the source index of $suite from $archive"
  apt-get "${apt_opts[@]}" update -q \
    || fail "could not read Debian $suite's signed source index from $archive (the Debian archive in this machine's apt sources). Check that the machine reaches it and that debian-archive-keyring is installed, then run the set-up again."
  if ! (cd "$deps/src" && apt-get "${apt_opts[@]}" source --download-only "juce=$version"); then
    fail "the archive at $archive has no juce source package of revision $version, the one the files in patches/ were made on.
A newer revision is not taken in its place, because a patch could land in the wrong code. Either
  - copy juce_$version.dsc and the two tarballs it names (from a machine or archive that has them) into .deps/src/ and run the set-up again (dpkg-source checks them against the .dsc), or
  - port patches/ to the revision the archive has: remake each patch on that revision's tree, set version= in scripts/fetch-juce.sh and run the set-up again."
  fi
  [[ -f "$dsc" ]] || fail "apt-get fetched juce $version but $dsc is not there"
fi

work="$tree.tmp"
rm -rf "$work"
# The .dsc's own signature cannot be checked without Debian's developer
# keyring; apt has already checked its hash against the archive's signed index.
if ! out=$(dpkg-source -x "$dsc" "$work" 2>&1); then
  echo "$out" >&2
  fail "could not unpack $dsc; delete .deps/src and run the set-up again to fetch it afresh."
fi
for p in "$root"/patches/*.patch; do
  [[ -e "$p" ]] || continue
  echo "fetch-juce: applying $(basename "$p")"
  if ! patch -d "$work" -p1 --forward --batch --fuzz=0 --no-backup-if-mismatch < "$p"; then
    rm -rf "$work"
    fail "patches/$(basename "$p") does not apply exactly (no fuzz) to juce $version with the patches before it.
Nothing was changed in .deps/juce. Remake the patch against a fresh tree of this revision
(dpkg-source -x $dsc /tmp/juce-$version, then the patches before it) and run the set-up again."
  fi
done
applied > "$work/.qtp-patched"
rm -rf "$tree"
mv "$work" "$tree"
echo "fetch-juce: JUCE $version with our patches ready in $tree"
