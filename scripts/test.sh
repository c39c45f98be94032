#!/usr/bin/env bash
# Runs the whole test suite (set-up first, when needed).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KORVU_BUILD_DIR:-$root/build}
bash "$root/scripts/setup.sh"
cd "$build"
exec ctest --output-on-failure --parallel "$(nproc)" "$@"
