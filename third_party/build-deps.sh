#!/usr/bin/env bash
# Builds Korvu's third-party libraries from Debian source packages into a
# private prefix, keyed by a hash of the recipe files in this folder:
#   Qwt 6.1.4 (qwt 6.1.4-2), ported to Qt 6 by qwt/port-qt6.py, library qwt-qt6
#   Qt Advanced Docking System 3.8.3 (qt-advanced-docking-system 3.8.3-1)
# Progress goes to stderr; the last line on stdout is the prefix.
#
# Environment:
#   KORVU_DEPS_PREFIX  install prefix (default /opt/korvu-deps/<hash>)
#   KORVU_DEPS_CACHE   downloaded tarballs (default /var/cache/korvu-deps)
#   KORVU_DEPS_JOBS    parallel jobs (default: nproc)
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

QWT_DEB_VERSION=6.1.4-2
QWT_VERSION=6.1.4
QWT_SOVERSION=6
QWT_TARBALL=qwt_6.1.4.orig.tar.bz2
QWT_SHA256=71d04977b36852b9db7330bb9058299addfd934aff82ad4c83a4bd3cf086f233
QWT_DIR=qwt-6.1.4

ADS_DEB_VERSION=3.8.3-1
ADS_VERSION=3.8.3
ADS_TARBALL=qt-advanced-docking-system_3.8.3.orig.tar.gz
ADS_SHA256=bd5a9469b755bedf33baefd0b3dda6d167b7917a2888e2794eed5abee7d78f74
ADS_DIR=Qt-Advanced-Docking-System-3.8.3

BUILD_PACKAGES=(
    g++ make cmake ninja-build ccache dpkg-dev python3 bzip2
    qmake6 qt6-base-dev qt6-base-private-dev libqt6opengl6-dev qt6-svg-dev
)

DEB_SRC_FILE=/etc/apt/sources.list.d/korvu-deb-src.sources
DEB_SRC_CONTENT='Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg'

# stdout carries only the final prefix line.
exec 3>&1 1>&2

log() { printf 'build-deps: %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

recipe_hash() {
    (
        cd "$HERE"
        find . -type f ! -path '*/.*' ! -path '*/__pycache__/*' \
            ! -name '*.pyc' ! -name '*.md' -print0 |
            LC_ALL=C sort -z | xargs -0 sha256sum
    ) | sha256sum | cut -c1-16
}

HASH=$(recipe_hash)
PREFIX=${KORVU_DEPS_PREFIX:-/opt/korvu-deps/$HASH}
PREFIX=${PREFIX%/}

is_complete() {
    [[ -f $PREFIX/.complete ]] && [[ $(head -n1 "$PREFIX/.complete") == "$HASH" ]]
}

if is_complete; then
    echo "$PREFIX" >&3
    exit 0
fi

# ---------------------------------------------------------------- slow path

START=$SECONDS
JOBS=${KORVU_DEPS_JOBS:-$(nproc)}
CACHE=${KORVU_DEPS_CACHE:-/var/cache/korvu-deps}
WORK=

on_exit() {
    local rc=$?
    if [[ $rc -ne 0 && -n $WORK ]]; then
        log "failed (exit $rc); work tree and logs kept in $WORK"
    fi
}
trap on_exit EXIT

# Runs a command with its output in $WORK/logs/<name>.log.
step() {
    local name=$1
    shift
    local logfile=$WORK/logs/$name.log
    local t0=$SECONDS
    log "$name ..."
    if ! "$@" >"$logfile" 2>&1; then
        tail -n 60 "$logfile" >&2 || true
        die "$name failed (full log: $logfile)"
    fi
    log "$name done ($((SECONDS - t0)) s)"
}

[[ $(id -u) -eq 0 ]] || die "must run as root (installs packages, writes $PREFIX)"

mkdir -p "$(dirname "$PREFIX")"
exec 9>"$PREFIX.lock"
flock 9
if is_complete; then   # built by a concurrent run
    echo "$PREFIX" >&3
    exit 0
fi

log "recipe $HASH -> $PREFIX ($JOBS jobs)"

export DEBIAN_FRONTEND=noninteractive
APT_UPDATED=0
apt_update() {
    if [[ $APT_UPDATED -eq 0 ]]; then
        log "apt-get update"
        apt-get update -q >&2
        APT_UPDATED=1
    fi
}

ensure_build_packages() {
    local missing=() p
    for p in "${BUILD_PACKAGES[@]}"; do
        if [[ $(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null) != installed ]]; then
            missing+=("$p")
        fi
    done
    if [[ ${#missing[@]} -gt 0 ]]; then
        log "installing ${missing[*]}"
        apt_update
        apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
    fi
}

ensure_deb_src() {
    if [[ ! -f $DEB_SRC_FILE ]] || [[ $(cat "$DEB_SRC_FILE") != "$DEB_SRC_CONTENT" ]]; then
        log "adding $DEB_SRC_FILE"
        printf '%s\n' "$DEB_SRC_CONTENT" >"$DEB_SRC_FILE"
        APT_UPDATED=0
        apt_update
    elif ! compgen -G '/var/lib/apt/lists/*_dists_bookworm_main_source_Sources*' >/dev/null; then
        apt_update
    fi
}

# fetch <package=version> <tarball> <sha256>: the upstream tarball into $CACHE.
fetch() {
    local pkg=$1 tarball=$2 sha=$3
    local file=$CACHE/$tarball
    if [[ -f $file ]] && echo "$sha  $file" | sha256sum -c --status; then
        log "$tarball cached"
        return
    fi
    rm -f "$file"
    log "fetching $pkg"
    if ! (cd "$CACHE" && apt-get source -q --tar-only -o APT::Sandbox::User=root "$pkg" >&2); then
        APT_UPDATED=0
        apt_update
        (cd "$CACHE" && apt-get source -q --tar-only -o APT::Sandbox::User=root "$pkg" >&2)
    fi
    [[ -f $file ]] || die "$pkg: $tarball not downloaded"
    echo "$sha  $file" | sha256sum -c --status || die "$tarball: checksum mismatch"
}

ensure_build_packages
ensure_deb_src
mkdir -p "$CACHE"
fetch "qt-advanced-docking-system=$ADS_DEB_VERSION" "$ADS_TARBALL" "$ADS_SHA256"
fetch "qwt=$QWT_DEB_VERSION" "$QWT_TARBALL" "$QWT_SHA256"

WORK=$(mktemp -d /var/tmp/korvu-deps-build.XXXXXX)
mkdir -p "$WORK/logs"

# Only a prefix this script created (or an empty one) is wiped.
case $PREFIX in
    / | /usr | /usr/local | /opt | "$HOME") die "refusing prefix $PREFIX" ;;
esac
if [[ -d $PREFIX && -n $(ls -A "$PREFIX") && ! -f $PREFIX/.korvu-deps ]]; then
    die "$PREFIX exists and was not made by this script"
fi
rm -rf "$PREFIX"
mkdir -p "$PREFIX"
touch "$PREFIX/.korvu-deps"

CMAKE_LAUNCHER=()
QMAKE_CXX=g++
if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR=$WORK
    CMAKE_LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    QMAKE_CXX="ccache g++"
fi

# --- Qt Advanced Docking System (unpatched)
tar -xzf "$CACHE/$ADS_TARBALL" -C "$WORK"
step ads-configure cmake -S "$WORK/$ADS_DIR" -B "$WORK/ads-build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DADS_VERSION="$ADS_VERSION" \
    -DBUILD_EXAMPLES=OFF \
    -DBUILD_STATIC=OFF \
    "${CMAKE_LAUNCHER[@]}"
step ads-build cmake --build "$WORK/ads-build" -j "$JOBS"
step ads-install cmake --install "$WORK/ads-build"

# --- Qwt, ported to Qt 6
tar -xjf "$CACHE/$QWT_TARBALL" -C "$WORK"
step qwt-port python3 "$HERE/qwt/port-qt6.py" "$WORK/$QWT_DIR"
cp "$HERE/qwt/qwtconfig.pri" "$WORK/$QWT_DIR/qwtconfig.pri"
mkdir -p "$WORK/qwt-build/src"
step qwt-configure bash -c 'cd "$1" && qmake6 "$2" CONFIG+=release \
    QWT_INSTALL_PREFIX="$3" QMAKE_CXX="$4"' _ \
    "$WORK/qwt-build/src" "$WORK/$QWT_DIR/src/src.pro" "$PREFIX" "$QMAKE_CXX"
step qwt-build make -C "$WORK/qwt-build/src" -j "$JOBS"
step qwt-install make -C "$WORK/qwt-build/src" install
install -D -m 644 "$WORK/$QWT_DIR/COPYING" "$PREFIX/license/qwt/COPYING"

mkdir -p "$PREFIX/lib/cmake/Qwt"
for f in QwtConfig.cmake QwtConfigVersion.cmake; do
    sed -e "s/@QWT_VERSION@/$QWT_VERSION/g" -e "s/@QWT_SOVERSION@/$QWT_SOVERSION/g" \
        "$HERE/qwt/$f" >"$PREFIX/lib/cmake/Qwt/$f"
done

for f in \
    lib/libqwt-qt6.so.$QWT_VERSION \
    lib/libqwt-qt6.so \
    include/qwt/qwt_plot.h \
    include/qwt/qwt_plot_glcanvas.h \
    lib/cmake/Qwt/QwtConfig.cmake \
    lib/libqtadvanceddocking.so \
    include/DockManager.h \
    lib/cmake/qtadvanceddocking/qtadvanceddockingConfig.cmake; do
    [[ -e $PREFIX/$f ]] || die "missing after install: $PREFIX/$f"
done

printf '%s\nqwt %s (qwt-qt6)\nqt-advanced-docking-system %s\n' \
    "$HASH" "$QWT_DEB_VERSION" "$ADS_DEB_VERSION" >"$PREFIX/.complete"

rm -rf "$WORK"
WORK=
log "done in $((SECONDS - START)) s"
echo "$PREFIX" >&3
