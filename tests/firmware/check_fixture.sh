#!/usr/bin/env bash
# Checks that a built test program has the properties the tests reading it rely on.
# Usage: check_fixture.sh <readelf> <nm> <program.elf> <source-dir> <checks>...
# <source-dir> is the folder as the debug information names it (a unit's name joined to its compilation folder).
# Checks:
#   dwarf=N          every compile unit built from <source-dir> is DWARF version N, and (unless
#                    third-party is given) no other compile unit exists
#   endian=little|big
#   third-party      some compile unit comes from outside <source-dir> (a library's debug information)
#   inlined          some function is inlined (DW_TAG_inlined_subroutine)
#   loclist          some variable lives in a location list
#   symbols=a,b,...  each name is a symbol of the program
#   functions=N      the program defines at least N global functions
set -u
if [ $# -lt 5 ]; then
    echo "usage: $0 <readelf> <nm> <program.elf> <source-dir> <checks>..." >&2
    exit 2
fi
readelf=$1 nm=$2 program=$3 srcdir=$4
shift 4
name=$(basename "$program")
failures=0
fail() {
    echo "FAIL: $name: $*" >&2
    failures=$((failures + 1))
}

[ -f "$program" ] || { echo "FAIL: $program does not exist" >&2; exit 1; }
"$readelf" -h "$program" | grep -q 'Machine:.*ARM' || fail "not an ARM ELF file"

info=$(mktemp)
trap 'rm -f "$info"' EXIT
"$readelf" --debug-dump=info "$program" >"$info" 2>/dev/null

# One line per compile unit: "<version> <path>", the path its name joined to its compilation folder, without
# "." and ".." parts.
units() {
    awk 'function clean(path,    n, i, parts, out, k) {
             n = split(path, parts, "/"); k = 0
             for (i = 1; i <= n; i++) {
                 if (parts[i] == "" || parts[i] == ".") continue
                 if (parts[i] == ".." && k > 0) { k--; continue }
                 out[++k] = parts[i]
             }
             path = ""
             for (i = 1; i <= k; i++) path = path "/" out[i]
             return path
         }
         function value(line) { sub(/^.*DW_AT_[a-z_]* *: (\([^)]*\): )?/, "", line); return line }
         function flush() {
             if (name == "") return
             print version, (name ~ /^\// || dir == "") ? clean(name) : clean(dir "/" name)
             name = ""
         }
         /Compilation Unit @/ { flush(); version = ""; name = ""; dir = ""; want = 1 }
         /^ *Version:/ && want && version == "" { version = $2 }
         /DW_AT_name/ && want && version != "" && name == "" { name = value($0) }
         /DW_AT_comp_dir/ && want { dir = value($0); want = 0 }
         /^ *<1>/ { want = 0 }
         END { flush() }' "$info"
}

third_party=0
for check in "$@"; do
    [ "$check" = third-party ] && third_party=1
done

for check in "$@"; do
    case $check in
    dwarf=*)
        want=${check#dwarf=}
        own=0
        while read -r version unit; do
            case $unit in
            "$srcdir"/*)
                own=$((own + 1))
                [ "$version" = "$want" ] || fail "$unit is DWARF $version, expected $want" ;;
            *)
                [ "$third_party" = 1 ] || fail "unexpected compile unit $unit (DWARF $version)" ;;
            esac
        done < <(units)
        [ "$own" -gt 0 ] || fail "no compile unit from $srcdir"
        ;;
    endian=little)
        "$readelf" -h "$program" | grep -q 'Data:.*little endian' || fail "not little endian" ;;
    endian=big)
        "$readelf" -h "$program" | grep -q 'Data:.*big endian' || fail "not big endian" ;;
    third-party)
        units | awk -v dir="$srcdir/" 'index($2, dir) != 1 { found = 1 } END { exit !found }' ||
            fail "no compile unit from a library" ;;
    inlined)
        grep -q 'DW_TAG_inlined_subroutine' "$info" || fail "no inlined function" ;;
    loclist)
        grep -q '(location list)' "$info" || fail "no location list" ;;
    symbols=*)
        defined=$("$nm" "$program" | awk '{ print $NF }')
        IFS=, read -r -a wanted <<<"${check#symbols=}"
        for symbol in "${wanted[@]}"; do
            grep -qxF -- "$symbol" <<<"$defined" || fail "symbol $symbol missing"
        done
        ;;
    functions=*)
        count=$("$nm" "$program" | grep -c ' T ')
        [ "$count" -ge "${check#functions=}" ] || fail "$count global functions, expected at least ${check#functions=}" ;;
    *)
        echo "unknown check $check" >&2
        exit 2 ;;
    esac
done

if [ "$failures" -gt 0 ]; then
    exit 1
fi
echo "PASS: $name: $*"
