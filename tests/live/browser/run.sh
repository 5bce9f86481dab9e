#!/usr/bin/env bash
# The browser test of strelo-live: run.sh PATH/TO/strelo-live WORK_DIR
# Installs puppeteer-core with npm ci into WORK_DIR (again only when the lock file changed),
# then drives headless chromium. Exits 77 (skipped) without chromium or npm.
set -euo pipefail
binary=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
chromium=${CHROMIUM:-/usr/bin/chromium}

if [ ! -x "$chromium" ]; then
  echo "skipped: no chromium at $chromium (scripts/setup.sh installs Debian's chromium; CHROMIUM=PATH names another)"
  exit 77
fi
if ! command -v npm >/dev/null 2>&1 || ! command -v node >/dev/null 2>&1; then
  echo "skipped: node and npm are needed for puppeteer-core (scripts/setup.sh installs them)"
  exit 77
fi

mkdir -p "$work"
cp "$here/package.json" "$here/package-lock.json" "$here/live.test.mjs" "$work/"
if ! cmp -s "$here/package-lock.json" "$work/node_modules/.installed-lock" 2>/dev/null; then
  (cd "$work" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
  cp "$here/package-lock.json" "$work/node_modules/.installed-lock"
fi
cd "$work"
CHROMIUM="$chromium" exec node live.test.mjs "$binary"
