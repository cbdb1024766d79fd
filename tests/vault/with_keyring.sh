#!/bin/sh
# Runs a command against a keyring of its own, never the user's:
#
#   with_keyring.sh unlocked COMMAND...   a private session bus with gnome-keyring's secrets
#                                         component and an unlocked default "login" collection
#   with_keyring.sh nodaemon COMMAND...   a private session bus on which nothing provides the
#                                         Secret Service
#   with_keyring.sh nobus COMMAND...      no session bus at all
#
# HOME and the XDG directories point into a fresh temporary directory. The private bus activates
# nothing but a stand-in for the keyring's prompters, which only records that it was started
# (in $QUILLORA_PROMPT_MARKER), so a test can show that no prompt was ever asked for.
set -eu

mode=$1
shift

tmp=$(mktemp -d /tmp/quillora-keyring.XXXXXX)
daemon=
cleanup() {
    if [ -n "$daemon" ]; then kill "$daemon" 2>/dev/null || true; fi
    rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

mkdir -p "$tmp/home/.local/share" "$tmp/home/.config" "$tmp/home/.cache" "$tmp/run" "$tmp/services"
chmod 700 "$tmp/run"
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/home/.local/share"
export XDG_CONFIG_HOME="$tmp/home/.config" XDG_CACHE_HOME="$tmp/home/.cache"
export QUILLORA_PRIVATE_KEYRING="$mode" QUILLORA_PROMPT_MARKER="$tmp/prompted"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL SSH_AUTH_SOCK DBUS_SESSION_BUS_ADDRESS

cat > "$tmp/prompter.sh" <<SCRIPT
#!/bin/sh
touch "$tmp/prompted"
SCRIPT
chmod +x "$tmp/prompter.sh"
for name in org.gnome.keyring.SystemPrompter org.gnome.keyring.PrivatePrompter; do
    printf '[D-BUS Service]\nName=%s\nExec=%s\n' "$name" "$tmp/prompter.sh" > "$tmp/services/$name.service"
done

sh "$(dirname "$0")/private_bus_conf.sh" "$tmp/run" "$tmp/services" > "$tmp/bus.conf"

status=0
case "$mode" in
unlocked)
    # The daemon reads the login password on stdin, creates the "login" collection with it,
    # makes it the default and unlocks it; it is started in the foreground so that its pid is
    # known and it can be ended with the test.
    cat > "$tmp/session.sh" <<'SESSION'
printf 'quillora-test' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
echo $! > "$QUILLORA_KEYRING_PID_FILE"
gdbus wait --session --timeout 20 org.freedesktop.secrets
"$@"
status=$?
kill "$(cat "$QUILLORA_KEYRING_PID_FILE")" 2>/dev/null
exit $status
SESSION
    export QUILLORA_KEYRING_PID_FILE="$tmp/daemon.pid"
    dbus-run-session --config-file="$tmp/bus.conf" -- sh "$tmp/session.sh" "$@" || status=$?
    if [ -s "$tmp/daemon.pid" ]; then daemon=$(cat "$tmp/daemon.pid"); fi
    ;;
nodaemon)
    dbus-run-session --config-file="$tmp/bus.conf" -- "$@" || status=$?
    ;;
nobus)
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/run/no-bus-here"
    "$@" || status=$?
    ;;
*)
    echo "unknown mode: $mode" >&2
    status=2
    ;;
esac
exit $status
