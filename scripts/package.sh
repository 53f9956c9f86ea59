#!/usr/bin/env bash
# Builds the release .deb: the release kind of build (scripts/build.sh
# --release, in build-release/) with the product's client address (or the one
# you pass), then CPack.
#   bash scripts/package.sh [-DQTP_CLIENT_URL=https://...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh --release "$@"
(cd build-release && cpack -G DEB)
ls build-release/*.deb
