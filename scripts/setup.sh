#!/usr/bin/env bash
# Idempotent set-up: Debian packages, Qwt and the Docking System in a cached prefix, then the build.
# A second run with nothing changed takes seconds.
#   scripts/setup.sh                 builds everything (program, tests, benchmarks)
#   scripts/setup.sh TARGET...       builds only these targets (scripts/run.sh: the programs it starts)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KORVU_BUILD_DIR:-$root/build}
jobs=$(nproc)

log() { echo "setup: $*" >&2; }

as_root() {
    if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

# Waits for another apt or dpkg run instead of failing at once.
apt_get() { as_root apt-get -o DPkg::Lock::Timeout=600 "$@"; }

# 1. Debian packages
mapfile -t packages < <(grep -v -e '^#' -e '^$' "$root/scripts/packages.txt")
installed=$(dpkg-query -W -f='${Status}\n' "${packages[@]}" 2>/dev/null | grep -c 'install ok installed' || true)
if [ "$installed" != "${#packages[@]}" ]; then
    log "installing Debian packages"
    export DEBIAN_FRONTEND=noninteractive
    apt_get update -q >&2
    apt_get install -y -q --no-install-recommends "${packages[@]}" >&2
fi

# Tests compare value texts under a German locale (decimal comma): generate it once.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
    log "generating the de_DE.UTF-8 locale"
    as_root localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

# Node.js for the WebSocket client test, with the packages pinned in tests/remote/node/package-lock.json.
# A machine with a Node.js of its own keeps it (Debian's npm package conflicts with it).
if ! command -v npm >/dev/null 2>&1; then
    log "installing Node.js and npm"
    export DEBIAN_FRONTEND=noninteractive
    apt_get install -y -q --no-install-recommends nodejs npm >&2
fi
node_dir="$root/tests/remote/node"
lock_hash=$(sha256sum "$node_dir/package-lock.json" | cut -d' ' -f1)
if [ "$(cat "$node_dir/node_modules/.korvu-lock-hash" 2>/dev/null || true)" != "$lock_hash" ]; then
    log "installing the Node.js test packages"
    (cd "$node_dir" && npm ci --no-audit --no-fund --loglevel=error) >&2
    echo "$lock_hash" >"$node_dir/node_modules/.korvu-lock-hash"
fi

# 2. Qwt (Qt 6 port) and the Qt Advanced Docking System, built once per recipe
prefix=$(bash "$root/third_party/build-deps.sh" | tail -n 1)
[ -f "$prefix/.complete" ] || { log "dependency build failed"; exit 1; }

# 3. Configure and build
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
ccache --max-size=8G >/dev/null 2>&1 || true
configured=$(sed -n 's/^KORVU_DEPS_PREFIX:PATH=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
if [ ! -f "$build/build.ninja" ] || [ "$configured" != "$prefix" ]; then
    log "configuring $build"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVU_DEPS_PREFIX="$prefix" >&2
fi
targets=()
for target in "$@"; do targets+=(--target "$target"); done
log "building${*:+ $*}"
cmake --build "$build" --parallel "$jobs" "${targets[@]}" >&2
