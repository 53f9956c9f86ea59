#!/usr/bin/env bash
# Sets up the machine, builds the release kind of the application (the
# product's client page, or the one you name) in build-release/ and installs
# it: bin/quorvel-transcription-plugin, its data folder, a desktop entry and
# an icon, so that it appears in the desktop's menu.
#   bash scripts/install.sh [--prefix DIR] [-DQTP_CLIENT_URL=https://...]
# DIR defaults to ~/.local; a prefix you cannot write to is installed with sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix="$HOME/.local"
if [[ ${1:-} == --prefix ]]; then
  prefix=${2:?--prefix needs a folder}
  shift 2
fi
prefix=$(realpath -m "$prefix")

bash scripts/setup.sh
bash scripts/build.sh --release "$@"

existing=$prefix
until [[ -e $existing ]]; do existing=$(dirname "$existing"); done
if ((EUID == 0)) || [[ -w $existing ]]; then
  cmake --install build-release --prefix "$prefix"
else
  echo "install: $prefix is not yours to write: installing with sudo"
  sudo cmake --install build-release --prefix "$prefix"
fi
echo "install: installed $prefix/bin/quorvel-transcription-plugin"
