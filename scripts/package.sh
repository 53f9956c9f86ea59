#!/usr/bin/env bash
# Builds the release .deb: a separate build folder configured with the
# production client address (or the one you pass), then CPack.
#   bash scripts/package.sh [-DQTP_CLIENT_URL=https://...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DQTP_BUILD_TESTS=OFF "$@"
cmake --build build-release --parallel "$(nproc)"
(cd build-release && cpack -G DEB)
ls build-release/*.deb
