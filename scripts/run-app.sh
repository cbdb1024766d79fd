#!/usr/bin/env bash
# Installs what is needed, builds the application and starts it (under a virtual display when
# there is none).
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $EUID -eq 0 ]]; then bash scripts/install-deps.sh; fi

cmake -S . -B build/app -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLORA_BUILD_BENCH=OFF
cmake --build build/app -j "$(nproc)" --target quillora-school

exe=(build/app/app/quillora-school)
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" "${exe[@]}" "$@"
fi
exec "${exe[@]}" "$@"
