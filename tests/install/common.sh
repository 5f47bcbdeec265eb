# Shared by the install and package tests. Sourced, not run.
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# A throw-away folder removed when the test ends.
make_scratch() {
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/pagewren-install-test-XXXXXX")
    trap 'rm -rf "$scratch"' EXIT
}

# check_icons <share folder> <app id>: the icon files where the icon theme looks for them.
check_icons() {
    local share=$1 id=$2 size png geometry
    [ -s "$share/icons/hicolor/scalable/apps/$id.svg" ] || fail "no scalable icon $id.svg"
    for size in 16 22 24 32 48 64 128 256; do
        png=$share/icons/hicolor/${size}x${size}/apps/$id.png
        [ -s "$png" ] || fail "no ${size}px icon at $png"
        geometry=$(identify -format '%wx%h' "$png")
        [ "$geometry" = "${size}x${size}" ] || fail "$png is $geometry, not ${size}x${size}"
        # A rendering that failed quietly gives a fully transparent picture.
        awk -v m="$(convert "$png" -alpha extract -format '%[fx:mean]' info:)" \
            'BEGIN { exit !(m > 0.2) }' || fail "$png is (nearly) empty"
    done
}

# check_desktop_entry <share folder> <app id> <bin folder>: the entry names the icon by the app id
# and runs a program that is installed.
check_desktop_entry() {
    local share=$1 id=$2 bin=$3 desktop exec icon
    desktop=$share/applications/$id.desktop
    [ -f "$desktop" ] || fail "no desktop file $desktop"
    [ -f "$share/metainfo/$id.metainfo.xml" ] || fail "no metainfo for $id"
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" \
        "$share/metainfo/$id.metainfo.xml" || fail "the metainfo does not launch $id.desktop"
    exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
    icon=$(sed -n 's/^Icon=//p' "$desktop")
    [ "$icon" = "$id" ] || fail "desktop file names icon '$icon', not '$id'"
    [ -x "$bin/$exec" ] || fail "desktop file runs '$exec', which is not in $bin"
}

# run_program <program> <source folder>: starts the program as a desktop would, in a private home
# with no session bus and no LD_LIBRARY_PATH, waits until it has written its settings file, ends it
# with SIGTERM and expects exit code 0.
run_program() {
    local program=$1 source=$2 home pid rc waited=0
    home=$(mktemp -d "$scratch/home-XXXXXX")
    mkdir -p "$home/.config" "$home/.local/share" "$home/tmp" "$home/runtime"
    chmod 700 "$home/runtime"
    env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$home" \
        XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
        XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home/tmp" \
        DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" QT_QPA_PLATFORM=offscreen \
        SANE_CONFIG_DIR="$source/tests/data/sane" \
        ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${LSAN_OPTIONS:+LSAN_OPTIONS="$LSAN_OPTIONS"} \
        "$program" >"$home/output.txt" 2>&1 &
    pid=$!
    # Up means the settings file is written. The bound only keeps a broken start from hanging
    # the test run; a healthy start takes well under a second.
    until [ -s "$home/.config/pagewren/appcache.dat" ]; do
        if ! kill -0 "$pid" 2>/dev/null; then
            wait "$pid" && rc=0 || rc=$?
            cat "$home/output.txt" >&2
            fail "$program ended with code $rc before writing its settings"
        fi
        waited=$((waited + 1))
        if [ "$waited" -gt 1200 ]; then
            kill -KILL "$pid"
            cat "$home/output.txt" >&2
            fail "$program did not write its settings within two minutes"
        fi
        sleep 0.1
    done
    kill -TERM "$pid"
    wait "$pid" && rc=0 || rc=$?
    if [ "$rc" -ne 0 ]; then
        cat "$home/output.txt" >&2
        fail "$program ended with code $rc after SIGTERM"
    fi
    grep -q '<output_folder>' "$home/.config/pagewren/appcache.dat" ||
        fail "the settings file has no output folder"
    echo "$program came up and ended cleanly"
}
