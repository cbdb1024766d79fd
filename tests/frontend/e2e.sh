#!/bin/sh
# e2e.sh KEYRING_MODE PATH...: the end-to-end scenario files under node --test, one at a time,
# with a private keyring (tests/vault/with_keyring.sh KEYRING_MODE). Exit status 77 (skipped)
# when a tool the window tests need is not installed; a missing program is a failure.
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
mode=$1
shift
for tool in Xvfb WebKitWebDriver openssl secret-tool dbus-run-session gnome-keyring-daemon node; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "e2e.sh: $tool is not installed; skipped" >&2
        exit 77
    fi
done
if [ ! -x "${QUILLORA_DEV_APP:-}" ]; then
    echo "e2e.sh: QUILLORA_DEV_APP (${QUILLORA_DEV_APP:-unset}) is not a program" >&2
    exit 1
fi
exec sh "$src/tests/vault/with_keyring.sh" "$mode" node --test --test-concurrency=1 "$@"
