#!/bin/sh
# Runs a test inside a private D-Bus session with an unlocked GNOME keyring (the Secret Service that
# QtKeychain uses on Linux) and an empty temporary HOME. Without the tools the test runs as it is
# and reports that no Secret Service is there.
set -u
if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
    echo "with-secret-service: dbus-run-session or gnome-keyring-daemon missing; no Secret Service" >&2
    exec "$@"
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT INT TERM
mkdir -p "$home/run" && chmod 700 "$home/run"
HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/share" XDG_CONFIG_HOME="$home/config" \
    dbus-run-session -- sh -c '
        printf "korvu-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
        "$@"
    ' sh "$@"
exit $?
