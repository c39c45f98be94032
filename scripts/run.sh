#!/usr/bin/env bash
# Starts Korvu (set-up first, when needed). Arguments are passed on, e.g. "simulation".
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KORVU_BUILD_DIR:-$root/build}
bash "$root/scripts/setup.sh"
exec "$build/bin/korvu" "$@"
