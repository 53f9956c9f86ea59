#!/usr/bin/env bash
# Builds the release .deb: a release kind of build with the product's client
# address (or the one you pass), then CPack. With --offline, the offline
# release, whose application loads the transcriber page it carries.
#   bash scripts/package.sh [--offline] [-DQTP_CLIENT_URL=https://...]
set -euo pipefail
cd "$(dirname "$0")/.."
kind=--release
if [[ ${1:-} == --offline ]]; then
  kind=--offline
  shift
fi
build_dir=build-${kind#--}
bash scripts/setup.sh
bash scripts/build.sh "$kind" "$@"
(cd "$build_dir" && cpack -G DEB)
ls "$build_dir"/*.deb
