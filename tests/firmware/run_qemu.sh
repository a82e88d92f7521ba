#!/usr/bin/env bash
# Runs an ARM program in QEMU and waits until its UART output holds every expected line.
# Usage: run_qemu.sh <qemu-system-arm> <machine> <program.elf> <log-file> <seconds> <expected text>...
# Exits 0 as soon as all texts appear; 1 when QEMU stops early or the time runs out. QEMU is always killed.
set -u
if [ $# -lt 6 ]; then
    echo "usage: $0 <qemu> <machine> <program.elf> <log-file> <seconds> <expected text>..." >&2
    exit 2
fi
qemu=$1 machine=$2 program=$3 log=$4 seconds=$5
shift 5

[ -f "$program" ] || { echo "FAIL: $program does not exist" >&2; exit 1; }
rm -f "$log"
: >"$log"

# timeout(1) is the backstop should this script itself be killed before its trap runs.
timeout --kill-after=2 "$((seconds + 5))" \
    "$qemu" -M "$machine" -nographic -monitor none -serial "file:$log" -kernel "$program" </dev/null &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null' EXIT

all_found() {
    local text
    for text in "$@"; do
        grep -qF -- "$text" "$log" || return 1
    done
}

deadline=$((SECONDS + seconds))
while :; do
    if all_found "$@"; then
        echo "PASS: $(basename "$program") printed: $*"
        exit 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid"
        echo "FAIL: QEMU stopped (status $?) before $(basename "$program") printed everything" >&2
        break
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
        echo "FAIL: $(basename "$program") did not print everything within ${seconds}s" >&2
        break
    fi
    sleep 0.05
done
echo "--- expected:" >&2
printf '%s\n' "$@" >&2
echo "--- UART output:" >&2
cat "$log" >&2
exit 1
