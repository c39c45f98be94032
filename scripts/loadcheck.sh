#!/usr/bin/env bash
# The whole suite on a busy machine, by hand: scripts/loadcheck.sh [--heavy] [runs] (default 5).
# While it runs, a Korvu in simulation mode holds the WebSocket server's and the MCP server's
# default ports (33333, 13721) and busy loops load the machine: two per core, five per core with
# --heavy (or KORVU_LOAD_PER_CORE=<n>). Builds everything first (scripts/setup.sh). Stops at the
# first failing run and exits non-zero.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
per_core=${KORVU_LOAD_PER_CORE:-2}
if [ "${1:-}" = "--heavy" ]; then
    per_core=${KORVU_LOAD_PER_CORE:-5}
    shift
fi
case "$per_core" in
'' | *[!0-9]*)
    echo "loadcheck: KORVU_LOAD_PER_CORE must be a number" >&2
    exit 2
    ;;
esac
runs=${1:-5}
build=${KORVU_BUILD_DIR:-$root/build}
bash "$root/scripts/setup.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/korvu-loadcheck.XXXXXX")
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' HUP INT TERM

# The user's Korvu: a bin folder of its own (its korvu.ini and korvu.log stay out of the build tree).
mkdir -p "$work/bin" "$work/home"
cp "$build/bin/korvu" "$work/bin/"
for folder in themes config; do
    [ -d "$build/bin/$folder" ] && cp -r "$build/bin/$folder" "$work/bin/"
done
printf '[mcp]\nenabled=true\n' >"$work/bin/korvu.ini"
HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" QT_QPA_PLATFORM=offscreen "$work/bin/korvu" simulation >/dev/null 2>&1 &
pids+=($!)
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
for _ in $(seq 1 100); do
    listening 13721 && listening 33333 && break
    sleep 0.2
done
listening 13721 && listening 33333 || echo "loadcheck: Korvu's servers did not start (see $work/bin/korvu.log)" >&2

cores=$(nproc)
for _ in $(seq 1 $((per_core * cores))); do
    sh -c 'while :; do :; done' &
    pids+=($!)
done

cd "$build"
for run in $(seq 1 "$runs"); do
    echo "loadcheck: run $run of $runs, $per_core busy loops per core, load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
    if ! ctest --output-on-failure --parallel "$cores"; then
        echo "loadcheck: run $run failed" >&2
        exit 1
    fi
done
echo "loadcheck: $runs runs passed" >&2
