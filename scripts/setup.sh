#!/usr/bin/env bash
# Installs every system package the build and the tests need, then fetches
# JUCE 8 (Debian 13's source package, with Debian's patches and our own) into
# a git-ignored folder. Safe to run again: present packages and an already
# unpacked JUCE tree are skipped. Run it as yourself: only the package
# installation runs as root, through sudo when you are not root.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
source scripts/checkout-owner.sh

packages=(
  build-essential cmake pkg-config dpkg-dev ca-certificates
  libwebkit2gtk-4.1-dev libgtk-3-dev
  libasound2-dev libjack-jackd2-dev libflac-dev
  libfreetype-dev libfontconfig1-dev libcurl4-openssl-dev
  libpng-dev zlib1g-dev libjpeg-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev libxi-dev
  libgtest-dev libbenchmark-dev clang libsystemd-dev patch
  xvfb xauth xdotool x11-utils jackd2 flac python3 fonts-dejavu-core desktop-file-utils file
  libglib2.0-dev libglib2.0-bin dbus-daemon bubblewrap xdg-desktop-portal fuse3
  lv2-dev sordi lilv-utils jalv ardour openbox
  fluidsynth fluid-soundfont-gm python3-mido sox lame vorbis-tools thunar pcmanfm-qt
  pipewire pipewire-bin wireplumber pipewire-alsa pipewire-jack
)

as_root() {
  if ((EUID == 0)); then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo "$@"
  else
    echo "setup: installing packages needs root and sudo is not installed; as root, run: $*" >&2
    exit 1
  fi
}

updated=
install_missing() {
  local missing=() p
  for p; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "setup: installing ${missing[*]}"
  if [[ -z $updated ]]; then
    # jackd2 asks whether to enable realtime scheduling; answer no without a prompt.
    echo "jackd2 jackd/tweak_rt_limits boolean false" | as_root debconf-set-selections
    as_root apt-get update -q
    updated=1
  fi
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

install_missing "${packages[@]}"
# The sanitizers' runtime comes with each clang version separately
# (Debian 12's clang is 14, Debian 13's is 19).
install_missing "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
# JACK's example clients (jack_freewheel, jack_lsp, jack_connect: the tests
# use them) come with jackd2 on Debian 12 and on their own from Debian 13 on.
command -v jack_freewheel >/dev/null || install_missing jack-example-tools

# The page's build and tests run on Node.js 18 or later; a machine that has
# node and npm already keeps them, any other gets Debian's (Debian 12: node 18
# and npm 9; Debian 13: node 20 and npm 9).
command -v node >/dev/null || install_missing nodejs
command -v npm >/dev/null || install_missing npm
node_major=$(node -p 'process.versions.node.split(".")[0]')
if ((node_major < 18)); then
  echo "setup: $(command -v node) is node $(node --version); the page needs node 18 or later:" \
    "remove it (Debian's nodejs is then installed) or put a newer one first on PATH" >&2
  exit 1
fi

bash "$root/scripts/fetch-juce.sh"
bash "$root/scripts/fetch-web-deps.sh"
