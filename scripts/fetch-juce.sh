#!/usr/bin/env bash
# Fetches Debian 13's juce 8.0.6 source package with a private apt
# configuration (the machine's own apt files stay untouched), unpacks it with
# Debian's patches and then applies the project's own patches from patches/.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
deps="$root/.deps"
tree="$deps/juce"
stamp="$tree/.qtp-patched"

if [[ -f "$stamp" ]] && cmp -s "$stamp" <(cat "$root"/patches/*.patch 2>/dev/null); then
  exit 0
fi
rm -rf "$tree" "$tree.tmp"
mkdir -p "$deps/apt/lists/partial" "$deps/apt/cache/archives/partial" "$deps/apt/sources.list.d" "$deps/src"

# Reuse the address of the machine's Debian archive, naming the Debian 13 suite.
uri=$(grep -hoE '^URIs:\s*\S*debian/?\s*$' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1 | awk '{print $2}' || true)
if [[ -z "$uri" ]]; then
  uri=$(grep -hoE '^deb\s+(\[[^]]*\]\s+)?\S+/debian/?\s' /etc/apt/sources.list 2>/dev/null | head -1 | awk '{print $NF}' || true)
fi
uri=${uri:-http://deb.debian.org/debian}
cat > "$deps/apt/sources.list" <<SRC
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri trixie main
SRC

apt_opts=(
  -o "Dir::Etc::SourceList=$deps/apt/sources.list"
  -o "Dir::Etc::SourceParts=$deps/apt/sources.list.d"
  -o "Dir::State::Lists=$deps/apt/lists"
  -o "Dir::Cache=$deps/apt/cache"
  -o "APT::Sandbox::User=root"
)
apt-get "${apt_opts[@]}" update -q
(cd "$deps/src" && apt-get "${apt_opts[@]}" source --download-only juce=8.0.6* 2>/dev/null \
  || apt-get "${apt_opts[@]}" source --download-only juce)
dsc=$(ls "$deps"/src/juce_8.0.6*.dsc 2>/dev/null | head -1)
[[ -n "$dsc" ]] || { echo "fetch-juce: no juce 8.0.6 source package found" >&2; exit 1; }
dpkg-source -x "$dsc" "$tree.tmp" >/dev/null
for p in "$root"/patches/*.patch; do
  [[ -e "$p" ]] || continue
  echo "fetch-juce: applying $(basename "$p")"
  patch -d "$tree.tmp" -p1 --forward --batch < "$p"
done
cat "$root"/patches/*.patch > "$tree.tmp/.qtp-patched" 2>/dev/null || : > "$tree.tmp/.qtp-patched"
mv "$tree.tmp" "$tree"
echo "fetch-juce: JUCE ready in $tree"
