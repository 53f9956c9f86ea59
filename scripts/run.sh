#!/usr/bin/env bash
# Sets up the machine, builds the application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh "$@"
exec "${QTP_BUILD_DIR:-build}/QuorvelTranscriptionPlugin_artefacts/Release/Standalone/Quorvel Transcription Plugin"
