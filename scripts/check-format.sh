#!/usr/bin/env bash
# Fails when a C++ file of the tree drifts from .clang-format (clang-format from the install script).
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
