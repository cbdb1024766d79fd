#!/usr/bin/env bash
# Builds the program in Release mode and makes its .deb and .rpm (CPack), then copies both into
# the folder this script was started from. Extra arguments go to CMake's configure step; JOBS sets
# the build's parallel jobs (default: all cores).
#
#   bash scripts/package.sh      # -> ./quillora-school_2.1.1-1_amd64.deb, ./quillora-school-2.1.1-1.x86_64.rpm
set -euo pipefail
out=$PWD
cd "$(dirname "$0")/.."

if [[ $EUID -eq 0 ]]; then bash scripts/install-deps.sh; fi

# Only the program and what its install rules need are built: installing does not build the
# whole tree (tests, benchmarks) first.
dir=build/package
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLORA_BUILD_BENCH=OFF \
      -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "$@"
cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target quillora-school
rm -f "$dir"/packages/*.deb "$dir"/packages/*.rpm
(cd "$dir" && cpack -G "DEB;RPM")
cp "$dir"/packages/quillora-school_*.deb "$dir"/packages/quillora-school-*.rpm "$out"/
ls -l "$out"/quillora-school_*.deb "$out"/quillora-school-*.rpm
