#!/usr/bin/env bash
# Starts Korvu (set-up first, when needed). Arguments are passed on, e.g. "simulation".
# Without an EDIABAS library beside the executable Korvu starts in simulation mode; when no ECU
# folder is configured either, it starts on a demonstration catalogue written outside the
# repository (KORVU_DEMO_DIR, default ~/.local/share/korvu/demo).
# KORVU_SKIP_SETUP=1 skips the set-up (tests that run this script on a finished build).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KORVU_BUILD_DIR:-$root/build}
# Only what this script starts is built; scripts/test.sh builds the rest.
[ "${KORVU_SKIP_SETUP:-0}" = 1 ] || bash "$root/scripts/setup.sh" korvu korvu-demodata korvu-js
bin="$build/bin"
args=("$@")

has_library() {
    local lib
    for lib in ediabaslib/Api64.dll ediabaslib/api64.dll ediabaslib/libapi64.so Api64.dll api64.dll libapi64.so; do
        [ -f "$bin/$lib" ] && return 0
    done
    grep -qs '^detectedPath=.\+' "$bin/korvu.ini"
}

# An ECU folder is configured by the EcuPath of EdiabasLib.config beside the executable, or is the
# folder "ecu" with .prg files in the working directory.
has_ecu_folder() {
    local config="$bin/ediabaslib/EdiabasLib.config" path
    if [ -f "$config" ]; then
        path=$(sed -n 's/.*key *= *"EcuPath" *value *= *"\([^"]*\)".*/\1/p' "$config" | head -n 1)
        if [ -n "$path" ]; then
            case $path in /*) ;; *) path="$bin/$path" ;; esac
            [ -d "$path" ] && return 0
        fi
    fi
    [ -d ecu ] && [ -n "$(find ecu -maxdepth 1 -type f -iname '*.prg' -print -quit)" ]
}

if ! has_library; then
    if [ ${#args[@]} -eq 0 ]; then
        echo "run: no EDIABAS library configured; starting in simulation mode" >&2
        args=(simulation)
    fi
    if ! has_ecu_folder; then
        demo=${KORVU_DEMO_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/korvu/demo}
        "$bin/korvu-demodata" "$demo" >/dev/null
        echo "run: no ECU folder configured; showing the demonstration data in $demo" >&2
        [[ " ${args[*]} " == *" simulation "* ]] || args+=(simulation)
        cd "$demo"
    fi
fi
exec "$bin/korvu" "${args[@]}"
