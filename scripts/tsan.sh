#!/usr/bin/env bash
# Runs the threaded layers' tests under ThreadSanitizer. Builds, in its own build folder, only the test
# programs of the given labels (and what they link) with -DTAVRIN_TSAN=ON, then runs those labels repeatedly:
# a race shows only now and then, most often under load. The tests read the Qt suppressions of
# tests/tsan-qt.supp; any other report fails its test.
#
# Usage: scripts/tsan.sh [REPEATS [LABEL...]]
#   REPEATS  how many times each test must pass in a row (default 5)
#   LABEL    CTest labels (default: device probe symbols foundation; gui and session work too)
# Environment: TSAN_BUILD_DIR (default build-tsan), JOBS (build and test jobs, default the number of CPUs).
set -euo pipefail
cd "$(dirname "$0")/.."

REPEATS=${1:-5}
[[ "$REPEATS" =~ ^[1-9][0-9]*$ ]] || { echo "usage: scripts/tsan.sh [REPEATS [LABEL...]]" >&2; exit 2; }
shift || true
LABELS=("$@")
((${#LABELS[@]})) || LABELS=(device probe symbols foundation)
BUILD_DIR=${TSAN_BUILD_DIR:-build-tsan}
JOBS=${JOBS:-$(nproc)}

. scripts/packages.sh
install_missing_packages

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_TSAN=ON \
  -DTAVRIN_BUILD_BENCH=OFF >/dev/null
targets=()
for label in "${LABELS[@]}"; do
  targets+=("tests_$label")
done
cmake --build "$BUILD_DIR" -j "$JOBS" --target "${targets[@]}"

regex=$(IFS='|'; echo "${LABELS[*]}")
ctest --test-dir "$BUILD_DIR" -j "$JOBS" --timeout 600 --output-on-failure -L "^($regex)\$" \
  --repeat "until-fail:$REPEATS"
