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
cmake --build "$BUILD_DIR" -j "$JOBS"
# One test per core: each session test drives a QEMU of its own (and some a gdb), which a small machine feels.
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" --timeout 600
