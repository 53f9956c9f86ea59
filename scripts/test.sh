#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test.
# Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh "$@"
(
  cd "${QTP_BUILD_DIR:-build}"
  # The unit tests start JUCE's GUI layer, so they get a virtual display too.
  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --no-tests=error --output-on-failure --timeout 600
)
# The release kind, as scripts/install.sh and scripts/package.sh build it: what
# `cmake --install` and the .deb hold must load the product's client page.
bash scripts/build.sh --release
(cd build-release && ctest --no-tests=error --output-on-failure --timeout 600)
# The offline release (scripts/install.sh --offline, scripts/package.sh --offline):
# with no page server running, the page it carries records a tune played into
# it, transcribes it and drags out MIDI holding its notes. The development
# build's served page shows where its buttons are; its helpers play the tune
# and take the drop.
bash scripts/build.sh --offline
dev_build=${QTP_BUILD_DIR:-build}
app_file="QuorvelTranscriptionPlugin_artefacts/Release/Standalone/Quorvel Transcription Plugin"
timeout 900 python3 tests/e2e/transcription_test.py --app "$dev_build/$app_file" \
  --player "$dev_build/tests/jack_wav" --drop-target "$dev_build/tests/drop_target" \
  --offline-app "build-offline/$app_file"
# The same unit tests under AddressSanitizer + UndefinedBehaviorSanitizer (with
# bounded fuzzer runs) and under ThreadSanitizer (with the recorder stress test).
bash scripts/test-sanitized.sh address
bash scripts/test-sanitized.sh thread
