#!/usr/bin/env bash
# Sets up the machine, builds a release kind of the application and installs
# it: bin/quorvel-transcription-plugin, its data folder, a desktop entry and
# an icon, so that it appears in the desktop's menu.
#   bash scripts/install.sh [--offline] [--prefix DIR] [-DQTP_CLIENT_URL=https://...]
# The release kind (build-release/) loads the product's client page, or the
# one you name; with --offline (build-offline/) the application loads the
# transcriber page it carries and needs no network.
# DIR defaults to ~/.local; a prefix you cannot write to is installed with sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix="$HOME/.local"
kind=--release
while (($#)); do
  case $1 in
    --prefix) prefix=${2:?--prefix needs a folder}; shift 2 ;;
    --offline) kind=--offline; shift ;;
    *) break ;;
  esac
done
prefix=$(realpath -m "$prefix")
build_dir=build-${kind#--}

bash scripts/setup.sh
bash scripts/build.sh "$kind" "$@"

existing=$prefix
until [[ -e $existing ]]; do existing=$(dirname "$existing"); done
if ((EUID == 0)) || [[ -w $existing ]]; then
  cmake --install "$build_dir" --prefix "$prefix"
else
  echo "install: $prefix is not yours to write: installing with sudo"
  sudo cmake --install "$build_dir" --prefix "$prefix"
fi
echo "install: installed $prefix/bin/quorvel-transcription-plugin"
