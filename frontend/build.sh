#!/usr/bin/env bash
# Builds the front end into OUT_DIR (the CMake build calls this). Installs the locked packages
# only when package-lock.json changed since the last install, and keeps npm quiet.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: build.sh OUT_DIR}
cd "$here"
# Vite 8 needs Node 20.19 or later.
node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)' ||
  { echo "frontend/build.sh: Node $(node --version) is too old; the front end needs Node 20.19 or later" >&2; exit 1; }
stamp=node_modules/.quillora-lock.sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [[ ! -f $stamp || $(cat "$stamp") != "$want" ]]; then
  npm ci --no-audit --no-fund --loglevel=error --prefer-offline >/dev/null
  echo "$want" >"$stamp"
fi
npx --no-install tsc --noEmit -p .
# Progress goes to stdout and is dropped; warnings and errors reach stderr.
QUILLORA_FRONTEND_OUT=$out npx --no-install vite build >/dev/null
