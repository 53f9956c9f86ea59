#!/usr/bin/env bash
# Configures and builds the application and the tests into build/.
# The client page address defaults to the reference page that scripts/run.sh
# serves on the loopback address; extra arguments go to CMake's configure step
# and win (for example -DQTP_CLIENT_URL=https://client.example.org/client).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${QTP_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DQTP_CLIENT_URL=http://127.0.0.1:8517/client "$@"
cmake --build "$build_dir" -j"$(nproc)"
