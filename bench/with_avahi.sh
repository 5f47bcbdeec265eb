#!/bin/sh
# with_avahi.sh COMMAND [ARG...]: runs COMMAND where sane-airscan can discover scanners on a machine
# that runs no avahi-daemon (a container, a build machine). Starts a private D-Bus system bus and
# an avahi-daemon on it (root, and the Debian package avahi-daemon, are needed), runs COMMAND with
# DBUS_SYSTEM_BUS_ADDRESS pointing there, and ends both again by process id. The daemon browses
# the network as any desktop's does, but publishes nothing. On a desktop where avahi-daemon runs
# already, run COMMAND alone.
set -eu

[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARG...]" >&2; exit 2; }
command -v avahi-daemon >/dev/null || command -v /usr/sbin/avahi-daemon >/dev/null ||
    { echo "$0: avahi-daemon is not installed (apt-get install avahi-daemon)" >&2; exit 2; }
if pgrep -x avahi-daemon >/dev/null; then
    echo "$0: an avahi-daemon runs already; run the command alone" >&2
    exit 2
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/with-avahi-XXXXXX")
bus_pid=
avahi_pid=
cleanup() {
    for pid in $avahi_pid $bus_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$dir"
}
trap cleanup EXIT INT TERM

cat >"$dir/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile >/dev/null 2>&1 &
bus_pid=$!
for _ in $(seq 50); do [ -S "$dir/system_bus_socket" ] && break; sleep 0.1; done
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/system_bus_socket"

cat >"$dir/avahi-daemon.conf" <<EOF
[server]
use-ipv4=yes
use-ipv6=yes
[publish]
disable-publishing=yes
EOF
/usr/sbin/avahi-daemon --file="$dir/avahi-daemon.conf" --no-chroot --no-drop-root \
    --no-rlimits --no-proc-title >"$dir/avahi.log" 2>&1 &
avahi_pid=$!
# Up once it owns its name on the bus.
for _ in $(seq 100); do
    if dbus-send --system --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Avahi 2>/dev/null |
        grep -q "boolean true"; then
        break
    fi
    kill -0 "$avahi_pid" 2>/dev/null || { cat "$dir/avahi.log" >&2; exit 1; }
    sleep 0.1
done

"$@"
