#!/usr/bin/env bash
# Installs what the build and the tests need (Debian 12, as root), builds everything and runs every test.
# Usage: scripts/test.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}

source scripts/packages.sh
install_missing_packages

JOBS=$(nproc)
configure_build "$BUILD_DIR"
# The build prints no warning. One that creeps in is repeated after the tests, where it is seen; it fails
# nothing, as a newer compiler may warn of more. (ccache repeats a cached compile's warnings.)
cmake --build "$BUILD_DIR" -j "$JOBS" 2>&1 | tee "$BUILD_DIR/build.log"
# One test per core: each session test drives a QEMU of its own (and some a gdb), which a small machine feels.
status=0
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" --timeout 600 || status=$?
if grep -i "warning:" "$BUILD_DIR/build.log" >"$BUILD_DIR/build-warnings.log"; then
  echo "The build printed $(wc -l <"$BUILD_DIR/build-warnings.log") warnings (it should print none):"
  cat "$BUILD_DIR/build-warnings.log"
fi
exit $status
