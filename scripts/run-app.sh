#!/usr/bin/env bash
# Installs what is needed, builds the application and starts it (under a virtual display when
# there is none).
#
#   scripts/run-app.sh                  the shipped program (build/app), against the real service
#   scripts/run-app.sh --local-service  a test-hook build (build/dev) against the development
#                                       service on loopback, with fixture accounts (see README)
set -euo pipefail
cd "$(dirname "$0")/.."

local_service=0
if [[ "${1:-}" == "--local-service" ]]; then
  local_service=1
  shift
fi

if [[ $EUID -eq 0 ]]; then bash scripts/install-deps.sh; fi

if (( !local_service )); then
  cmake -S . -B build/app -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLORA_BUILD_BENCH=OFF
  cmake --build build/app -j "$(nproc)" --target quillora-school

  exe=(build/app/app/quillora-school)
  if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    exec xvfb-run -a -s "-screen 0 1280x800x24" "${exe[@]}" "$@"
  fi
  exec "${exe[@]}" "$@"
fi

# The same program and embedded front end, built with the test hooks, mapped to the development
# service. The fixture sign-in never reaches the user's keyring: a private session bus with a
# keyring of its own, kept in build/dev/local-service/keyring/ (delete the folder to start over).
cmake -S . -B build/dev -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLORA_TEST_HOOKS=ON -DQUILLORA_BUILD_BENCH=OFF
cmake --build build/dev -j "$(nproc)" --target quillora-school-dev

dir=$(pwd)/build/dev/local-service
host=$(sed -n 's|^QUILLORA_API_ORIGIN:STRING=https://||p' build/dev/CMakeCache.txt)
sh frontend/mock/test-ca.sh "$dir" "$host"
mkdir -p "$dir/keyring" "$dir/run"
chmod 700 "$dir/keyring" "$dir/run"

pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for i in "${pids[@]}"; do wait "$i" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

: >"$dir/mock.json"
node frontend/mock/server.mjs --cert "$dir/server.pem" --key "$dir/server.key" \
  --fixtures frontend/mock/fixtures.json >"$dir/mock.json" 2>"$dir/mock.log" &
pids+=($!)
for _ in $(seq 100); do [[ -s "$dir/mock.json" ]] && break; sleep 0.1; done
read -r port control < <(node -e 'const m = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")); console.log(m.port, m.controlPort)' "$dir/mock.json") ||
  { echo "run-app.sh: the development service did not start: $(cat "$dir/mock.log")" >&2; exit 1; }

# A session bus that activates nothing, so no service of the desktop answers in the keyring's place.
sh tests/vault/private_bus_conf.sh "$dir/run" >"$dir/bus.conf"
exec 3< <(dbus-daemon --config-file="$dir/bus.conf" --nofork --print-address=1 --print-pid=1)
read -r bus <&3
read -r bus_pid <&3
pids+=("$bus_pid")
export DBUS_SESSION_BUS_ADDRESS=$bus
# The daemon reads the keyring's password on stdin and unlocks (or first creates) its collection.
printf 'quillora-dev' | XDG_DATA_HOME="$dir/keyring" XDG_RUNTIME_DIR="$dir/run" \
  gnome-keyring-daemon --foreground --unlock --components=secrets >"$dir/keyring.log" 2>&1 &
pids+=($!)
gdbus wait --session --timeout 20 org.freedesktop.secrets

cat <<EOF
Development service: https://$host mapped to 127.0.0.1:$port (fixtures: frontend/mock/fixtures.json)
Control port: http://127.0.0.1:$control  (POST /down, /up, /rules, /reset; GET /requests)
Sign in as admin / quillora-dev, teacher / quillora-dev, or by SMS 13900000001 with code 246810.
EOF

# No accessibility bus is on the private bus; NO_AT_BRIDGE keeps GTK from asking it for one.
exe=(env -u QUILLORA_TEST_PANELS -u QUILLORA_TEST_WEB_PROXY -u QUILLORA_TEST_LAUNCHED -u QUILLORA_TEST_PID_FILE
  NO_AT_BRIDGE=1 QUILLORA_TEST_API_PORT="$port" QUILLORA_TEST_CA_FILE="$dir/ca.pem"
  build/dev/tests/frontend/quillora-school-dev)
status=0
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  xvfb-run -a -s "-screen 0 1280x800x24" "${exe[@]}" "$@" || status=$?
else
  "${exe[@]}" "$@" || status=$?
fi
exit $status
