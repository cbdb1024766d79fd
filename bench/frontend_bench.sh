#!/usr/bin/env bash
# frontend_bench.sh DEV_EXE FRONTEND_DIST: builds the start anchor, then runs frontend_bench.mjs with
# a private keyring (see there).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quillora-frontend-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export ANCHORS_BIN=$work/bin
"$here/anchors/build.sh"
export QUILLORA_DEV_APP=$1 QUILLORA_FRONTEND_DIST=$2 START_ANCHOR=$work/bin/start_anchor
export QUILLORA_E2E_ARTIFACTS=$work/artifacts
sh "$here/../tests/vault/with_keyring.sh" unlocked node "$here/frontend_bench.mjs"
