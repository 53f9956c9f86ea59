#!/usr/bin/env bash
# Configures and builds one of the two kinds of build (cmake/ClientUrl.cmake):
#   bash scripts/build.sh [CMake options]
#       the development build in build/ (or $QTP_BUILD_DIR), which scripts/run.sh
#       and the tests use: it loads the reference page that they serve on the
#       loopback address, and refuses to be installed or packaged;
#   bash scripts/build.sh --release [CMake options]
#       the release build in build-release/, which scripts/install.sh and
#       scripts/package.sh install: it loads the product's client page;
#   bash scripts/build.sh --offline [CMake options]
#       the offline release in build-offline/ (scripts/install.sh --offline,
#       scripts/package.sh --offline): it loads the transcriber page it
#       carries and needs no network.
# The options go to CMake's configure step and win; a client address is kept
# only while it is named, e.g. -DQTP_CLIENT_URL=https://client.example.org/client
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/checkout-owner.sh
if [[ ${1:-} == --release ]]; then
  shift
  build_dir=build-release
  kind=(-DQTP_DEVELOPMENT_BUILD=OFF -DQTP_OFFLINE_BUILD=OFF -DQTP_BUILD_TESTS=OFF)
elif [[ ${1:-} == --offline ]]; then
  shift
  build_dir=build-offline
  kind=(-DQTP_DEVELOPMENT_BUILD=OFF -DQTP_OFFLINE_BUILD=ON -DQTP_BUILD_TESTS=OFF)
else
  build_dir=${QTP_BUILD_DIR:-build}
  kind=(-DQTP_DEVELOPMENT_BUILD=ON -DQTP_OFFLINE_BUILD=OFF)
fi
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release "${kind[@]}" -UQTP_CLIENT_URL "$@"
cmake --build "$build_dir" -j"$(nproc)"
