#!/usr/bin/env bash
# Installs every system package the build and the tests need, then fetches
# JUCE 8 (Debian 13's source package, with Debian's patches and our own) into
# a git-ignored folder. Safe to run again: present packages and an already
# unpacked JUCE tree are skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

packages=(
  build-essential cmake pkg-config dpkg-dev ca-certificates
  libwebkit2gtk-4.1-dev libgtk-3-dev
  libasound2-dev libjack-jackd2-dev libflac-dev
  libfreetype-dev libfontconfig1-dev libcurl4-openssl-dev
  libpng-dev zlib1g-dev libjpeg-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
  libgtest-dev libbenchmark-dev clang libclang-rt-14-dev
  xvfb xauth xdotool x11-utils jackd2 flac python3 fonts-dejavu-core desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # jackd2 asks whether to enable realtime scheduling; answer no without a prompt.
  echo "jackd2 jackd/tweak_rt_limits boolean false" | debconf-set-selections
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

bash "$root/scripts/fetch-juce.sh"
