#!/usr/bin/env bash
# Configures and builds the application and the tests into build/.
# Extra arguments go to CMake's configure step (for example -DQTP_CLIENT_URL=...).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${QTP_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$build_dir" -j"$(nproc)"
