#!/bin/sh
# Runs a test with a HOME, XDG folders and a TMPDIR of its own: empty at the start, removed afterwards,
# so a test never reads or leaves anything in the real home folder or in /tmp. The display is left as
# it is.
set -u
root=$(mktemp -d "${TMPDIR:-/tmp}/korvu-test-home.XXXXXX") || exit 1
# Tests that act as an unprivileged user must still reach their folders under TMPDIR.
chmod 755 "$root"
trap 'rm -rf "$root"' EXIT
trap 'exit 143' HUP INT TERM
mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/state" "$root/runtime" "$root/tmp"
chmod 700 "$root/runtime"
# A display of the runner may need the cookie of the real home.
if [ -n "${DISPLAY:-}" ] && [ -z "${XAUTHORITY:-}" ] && [ -f "${HOME:-/nonexistent}/.Xauthority" ]; then
    XAUTHORITY="$HOME/.Xauthority"
    export XAUTHORITY
fi
HOME="$root/home"
XDG_CONFIG_HOME="$root/config"
XDG_DATA_HOME="$root/data"
XDG_CACHE_HOME="$root/cache"
XDG_STATE_HOME="$root/state"
XDG_RUNTIME_DIR="$root/runtime"
TMPDIR="$root/tmp"
export HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR TMPDIR
"$@"
