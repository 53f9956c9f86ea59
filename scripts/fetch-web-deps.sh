#!/usr/bin/env bash
# Installs the page's npm dependencies, exactly as web/package-lock.json pins
# them, into web/node_modules (git-ignored). Skipped when that lock file is
# what was installed last.
set -euo pipefail
cd "$(dirname "$0")/../web"
stamp=node_modules/.qtp-installed-lock
if [[ -f $stamp ]] && cmp -s package-lock.json "$stamp"; then
  exit 0
fi
npm ci --no-audit --no-fund
cp package-lock.json "$stamp"
