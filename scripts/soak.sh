#!/usr/bin/env bash
# The session soak for a given time, by hand: scripts/soak.sh [minutes] (default 20).
# Builds tst_soak in a build folder of its own with AddressSanitizer and UBSan
# (KORVU_SOAK_BUILD_DIR, default build-asan; KORVU_SOAK_SANITIZE= for a plain build) and runs it on
# a virtual X display. The figures (rounds, windows opened, themes switched) are in the last line.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
minutes=${1:-20}
build=${KORVU_SOAK_BUILD_DIR:-$root/build-asan}
sanitize=${KORVU_SOAK_SANITIZE-address,undefined}
deps=$(sed -n 's/^KORVU_DEPS_PREFIX:[A-Z]*=//p' "$root/build/CMakeCache.txt" 2>/dev/null || true)
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVU_SANITIZE="$sanitize" \
        -DKORVU_STRIP_TEST_DEBUG=OFF ${deps:+-DKORVU_DEPS_PREFIX="$deps"}
fi
cmake --build "$build" --target tst_soak
export KORVU_SOAK_MINUTES=$minutes QT_QPA_PLATFORM=xcb
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0 abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1 print_stacktrace=1}
exec "$root/tests/support/ownhome.sh" xvfb-run -a -s "-screen 0 1280x800x24" "$build/tests/app/tst_soak"
