#!/bin/sh
# build_checks.sh FRONTEND_DIR SHIPPED_PROGRAM: the checks of the built assets (node --test on
# QUILLORA_FRONTEND_DIST), then that the shipped program carries no test hook: neither the text
# QUILLORA_TEST_ nor the loopback routing of the transport's test build.
set -eu
fe=$1
program=$2
status=0
node --test "$fe/test/build/" || status=1
if grep -a -q 'QUILLORA_TEST_' "$program"; then
    echo "not ok: $program holds the text QUILLORA_TEST_" >&2
    status=1
fi
if grep -a -q 'route_to_loopback' "$program" || nm -C "$program" 2>/dev/null | grep -q 'route_to_loopback'; then
    echo "not ok: $program holds route_to_loopback" >&2
    status=1
fi
[ $status = 0 ] && echo "ok: $program holds no test hook"
exit $status
