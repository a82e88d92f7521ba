#!/usr/bin/env bash
# Fuzzes one target with libFuzzer for a given time. Builds it with clang in its own build folder, the
# target and every project library it links instrumented (coverage, AddressSanitizer with leak checks,
# UndefinedBehaviorSanitizer, undefined behaviour fatal), and runs it over its corpus.
#
# Usage: scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
#   TARGET   one of the folders of tests/fuzz/corpus (fuzz_elf, fuzz_symloc, ...)
#   SECONDS  total fuzzing time
# Inputs the fuzzer finds are kept in $BUILD_DIR/corpus/TARGET (the seeds in tests/fuzz/corpus are only
# read); a finding (crash-*, leak-*, timeout-*, oom-*) is written to $BUILD_DIR/findings/TARGET and the
# script exits non-zero. Environment: FUZZ_BUILD_DIR (default build-fuzz), JOBS (build jobs).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]" >&2
  echo "targets: $(ls tests/fuzz/corpus | tr '\n' ' ')" >&2
  exit 2
}
[ $# -ge 2 ] || usage
TARGET=$1
TIME=$2
shift 2
[ -d "tests/fuzz/corpus/$TARGET" ] || usage
[[ "$TIME" =~ ^[0-9]+$ ]] || usage
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}

# clang and its sanitizer and libFuzzer runtimes (Debian 12 packages), besides what the build needs.
. scripts/packages.sh
ensure_packages clang libclang-rt-14-dev "${PACKAGES[@]}"

CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_FUZZ=ON \
  -DTAVRIN_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" --target "$TARGET" -j "${JOBS:-$(nproc)}"

corpus="$BUILD_DIR/corpus/$TARGET"
findings="$BUILD_DIR/findings/$TARGET"
mkdir -p "$corpus" "$findings"
# Leaks that are Qt's or fontconfig's own are not findings.
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# A single slow input is a finding too (a hang in a parser), as is any leak.
exec "$BUILD_DIR/bin/$TARGET" -max_total_time="$TIME" -timeout=30 -print_final_stats=1 \
  -artifact_prefix="$findings/" "$@" "$corpus" "tests/fuzz/corpus/$TARGET"
