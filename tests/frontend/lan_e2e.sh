#!/bin/sh
# lan_e2e.sh ESCL_SERVER: the scanner scenario in the namespace pair (tests/lan/netns_env.sh) with
# a private keyring. Exit status 77 (skipped) without root, without the window tools, or while the
# scenario file is absent.
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
server=$1
scenario=$src/frontend/e2e/lan.test.mjs
if [ ! -f "$scenario" ]; then
    echo "lan_e2e.sh: $scenario is absent; skipped" >&2
    exit 77
fi
exec "$src/tests/lan/netns_env.sh" "$server" sh "$src/tests/frontend/e2e.sh" unlocked "$scenario"
