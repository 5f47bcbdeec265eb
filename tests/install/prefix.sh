#!/usr/bin/env bash
# The layout of `cmake --install`, and the installed program starting from it.
#   prefix.sh install <build folder> <prefix>
#   prefix.sh layout  <prefix> <app id> <with program: 0|1> <with pagewren-ocr: 0|1>
#   prefix.sh run     <prefix> <source folder>
. "$(dirname "$0")/common.sh"

step=$1
shift
case $step in
install)
    build=$1 prefix=$2
    rm -rf "$prefix"
    cmake --install "$build" --prefix "$prefix"
    ;;
layout)
    prefix=$1 id=$2 with_program=$3 with_ocr=$4
    lib=$(find "$prefix/lib/pagewren" -name 'libleafpress.so.*' -type f)
    [ -n "$lib" ] || fail "no libleafpress in lib/pagewren"
    [ -z "$(find "$prefix/lib" -maxdepth 1 -name 'libleafpress*')" ] ||
        fail "libleafpress is in the public lib folder"
    [ -z "$(find "$prefix" -name 'libleafpress.so')" ] || fail "a development symlink is installed"
    if [ "$with_ocr" = 1 ]; then
        [ -x "$prefix/lib/pagewren/pagewren-ocr" ] || fail "no pagewren-ocr in lib/pagewren"
        # It lists languages: its libraries load from where it is installed.
        env -i "$prefix/lib/pagewren/pagewren-ocr" --list-languages >/dev/null ||
            fail "the installed pagewren-ocr does not run"
    fi
    [ -s "$prefix/share/pagewren/manual.html" ] || fail "no manual in share/pagewren"
    [ -f "$prefix/share/man/man1/pagewren.1.gz" ] || fail "no manual page"
    gzip -t "$prefix/share/man/man1/pagewren.1.gz" || fail "the manual page is not gzip"
    check_icons "$prefix/share" "$id"
    if [ "$with_program" = 1 ]; then
        check_desktop_entry "$prefix/share" "$id" "$prefix/bin"
        program=$prefix/bin/pagewren
        runpath=$(readelf -d "$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
        [ "$runpath" = '$ORIGIN/../lib/pagewren' ] ||
            fail "the program's RUNPATH is '$runpath', not \$ORIGIN/../lib/pagewren"
        # The loader, with no help from the environment, takes the installed library.
        found=$(env -i ldd "$program" | sed -n 's/.*libleafpress\.so\.[0-9]* => \([^ ]*\).*/\1/p')
        [ "$(readlink -f "$found")" = "$(readlink -f "$lib")" ] ||
            fail "the installed program loads libleafpress from '$found', not from $lib"
    fi
    echo "layout under $prefix is complete"
    ;;
run)
    prefix=$1 source=$2
    make_scratch
    run_program "$prefix/bin/pagewren" "$source"
    ;;
*)
    fail "unknown step $step"
    ;;
esac
