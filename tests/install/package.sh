#!/usr/bin/env bash
# The Debian package: built by CPack from the build folder, then checked from the outside.
#   package.sh build    <build folder> <output folder>
#   package.sh info     <output folder>
#   package.sh contents <output folder> <expected file list>
#   package.sh lintian  <output folder>
#   package.sh run      <output folder> <source folder> <app id>
. "$(dirname "$0")/common.sh"

the_deb() {
    local debs=("$1"/pagewren_*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one pagewren .deb in $1"
    echo "${debs[0]}"
}

field() { dpkg-deb --field "$1" "$2"; }

step=$1
shift
case $step in
build)
    build=$1 out=$2
    rm -rf "$out"
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out"
    the_deb "$out"
    ;;
info)
    deb=$(the_deb "$1")
    dpkg-deb --info "$deb"
    [ "$(field "$deb" Package)" = pagewren ] || fail "package name"
    [ "$(field "$deb" Recommends)" = "sane-airscan, sane-utils, qt6-wayland, tesseract-ocr-eng" ] ||
        fail "Recommends"
    depends=$(field "$deb" Depends)
    [ -n "$depends" ] || fail "no Depends"
    # Every library that the packaged programs and library name as NEEDED comes from a package
    # that Depends lists (libleafpress comes with the package itself).
    make_scratch
    dpkg-deb -x "$deb" "$scratch/root"
    elves=("$scratch/root/usr/bin/pagewren" "$scratch/root/usr/lib/pagewren/"libleafpress.so.*.*
        "$scratch/root/usr/lib/pagewren/pagewren-ocr")
    listed=$(echo "$depends" | tr ',|' '\n\n' | sed 's/^ *//; s/ .*//')
    for elf in "${elves[@]}"; do
        resolved=$(env -i LD_LIBRARY_PATH="$scratch/root/usr/lib/pagewren" ldd "$elf")
        for soname in $(objdump -p "$elf" | awk '$1 == "NEEDED" { print $2 }'); do
            [[ $soname == libleafpress.so.* ]] && continue
            # "name => path (address)", or for the dynamic loader "path (address)".
            path=$(echo "$resolved" | awk -v n="$soname" '$1 == n && $2 == "=>" { print $3 }
                $2 != "=>" && substr($1, length($1) - length(n)) == "/" n { print $1 }' | head -n1)
            [ -n "$path" ] || fail "$(basename "$elf"): $soname not found on this machine"
            owner=
            for candidate in "$path" "$(readlink -f "$(dirname "$path")")/$soname" \
                "$(readlink -f "$path")"; do
                owner=$(dpkg -S "$candidate" 2>/dev/null | head -n1 | cut -d: -f1) && break
            done
            [ -n "$owner" ] || fail "no Debian package owns $path"
            echo "$listed" | grep -qx "$owner" ||
                fail "$(basename "$elf") needs $soname from $owner, which Depends does not list"
        done
    done
    echo "Depends covers every library: $depends"
    ;;
contents)
    deb=$(the_deb "$1") expected=$2
    make_scratch
    grep -v '^#' "$expected" | sort >"$scratch/expected"
    dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | sort >"$scratch/actual"
    diff -u "$scratch/expected" "$scratch/actual" || fail "the package's files differ (- expected, + packaged)"
    # Directories 755 and files 644 (programs and libraries 755), all owned by root.
    bad=$(dpkg-deb -c "$deb" | awk '$2 != "root/root" ||
        ($1 ~ /^d/ && $1 != "drwxr-xr-x") ||
        ($1 ~ /^-/ && $1 != "-rw-r--r--" && $1 != "-rwxr-xr-x") { print }')
    [ -z "$bad" ] || fail "unusual owners or permissions:"$'\n'"$bad"
    # No maintainer scripts: the package needs none.
    control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep . | sort | tr '\n' ' ')
    [ "$control" = "control md5sums " ] || fail "control files: $control"
    echo "the package holds exactly the expected files"
    ;;
lintian)
    deb=$(the_deb "$1")
    lintian --fail-on error,warning --display-info "$deb"
    echo "lintian reports no error and no warning"
    ;;
run)
    deb=$(the_deb "$1") source=$2 id=$3
    make_scratch
    dpkg-deb -x "$deb" "$scratch/root"
    check_icons "$scratch/root/usr/share" "$id"
    check_desktop_entry "$scratch/root/usr/share" "$id" "$scratch/root/usr/bin"
    [ -s "$scratch/root/usr/share/pagewren/manual.html" ] || fail "no manual in the package"
    run_program "$scratch/root/usr/bin/pagewren" "$source"
    ;;
*)
    fail "unknown step $step"
    ;;
esac
