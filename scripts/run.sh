#!/usr/bin/env bash
# Starts Korvu (set-up first, when needed). Arguments are passed on, e.g. "simulation".
# Without arguments and without an EDIABAS library beside the executable, Korvu starts in simulation mode.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KORVU_BUILD_DIR:-$root/build}
bash "$root/scripts/setup.sh"
bin="$build/bin"
args=("$@")
if [ ${#args[@]} -eq 0 ]; then
    found=
    for lib in ediabaslib/Api64.dll ediabaslib/api64.dll ediabaslib/libapi64.so Api64.dll api64.dll libapi64.so; do
        [ -f "$bin/$lib" ] && found=1
    done
    if [ -z "$found" ] && ! grep -qs '^detectedPath=.\+' "$bin/korvu.ini"; then
        echo "run: no EDIABAS library configured; starting in simulation mode" >&2
        args=(simulation)
    fi
fi
exec "$bin/korvu" "${args[@]}"
