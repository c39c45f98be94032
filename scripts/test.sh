#!/usr/bin/env bash
# Runs the whole test suite (set-up first, when needed).
#   KORVU_SANITIZE=address,undefined scripts/test.sh   the same suite built with AddressSanitizer and
#                                                      UBSan, in build-asan/ (any UBSan finding fails)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

if [ -n "${KORVU_SANITIZE:-}" ]; then
    build=${KORVU_BUILD_DIR:-$root/build-asan}
    prefix=$(bash "$root/third_party/build-deps.sh" | tail -n 1)
    [ -f "$prefix/.complete" ] || { echo "test: dependency build failed (run scripts/setup.sh)" >&2; exit 1; }
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
    export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    if [ ! -f "$build/build.ninja" ]; then
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVU_DEPS_PREFIX="$prefix" \
            -DKORVU_SANITIZE="$KORVU_SANITIZE" >&2
    fi
    cmake --build "$build" --parallel "$(nproc)" >&2
    # Qt and the deliberately process-long singletons are not leak-clean: leaks are not checked.
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    cd "$build"
    exec ctest --output-on-failure --parallel "$(nproc)" "$@"
fi

build=${KORVU_BUILD_DIR:-$root/build}
bash "$root/scripts/setup.sh"
cd "$build"
exec ctest --output-on-failure --parallel "$(nproc)" "$@"
