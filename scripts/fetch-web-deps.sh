#!/usr/bin/env bash
# Installs the page's npm dependencies, exactly as web/package-lock.json pins
# them, into web/node_modules (git-ignored). Skipped when that lock file is
# what was installed last.
#
# No dependency's install script runs (--ignore-scripts): the build needs
# none of them, and Debian 12's npm 9.2.0 on node 18 fails while running them
# ("Exit handler never called!"). The one that matters, esbuild's, only checks
# that its platform binary works; we check that here ourselves.
set -euo pipefail
cd "$(dirname "$0")/../web"
stamp=node_modules/.qtp-installed-lock
if [[ -f $stamp ]] && cmp -s package-lock.json "$stamp"; then
  exit 0
fi
echo "fetch-web-deps: node $(node --version), npm $(npm --version)"
npm ci --ignore-scripts --no-audit --no-fund
if ! version=$(node -e 'require("esbuild").transform("").then(() => console.log(require("esbuild").version))'); then
  echo "fetch-web-deps: esbuild's binary for this machine ($(node -p 'process.platform + "-" + process.arch')) does not run; see the error above" >&2
  exit 1
fi
echo "fetch-web-deps: esbuild $version works"
cp package-lock.json "$stamp"
