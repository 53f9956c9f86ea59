#!/usr/bin/env bash
# Sets up the machine, builds the application and starts it with the
# reference client page, served on the loopback address.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh "$@"
python3 tools/serve_client.py --bind 127.0.0.1 --port 8517 --root web/dist >/dev/null &
server=$!
trap 'kill $server' EXIT
"${QTP_BUILD_DIR:-build}/QuorvelTranscriptionPlugin_artefacts/Release/Standalone/Quorvel Transcription Plugin"
