#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test.
# Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh "$@"
cd "${QTP_BUILD_DIR:-build}"
ctest --no-tests=error --output-on-failure --timeout 600
