#!/usr/bin/env bash
# Installs what the build and the tests need (Debian 12, as root), builds everything and runs every test.
# Usage: scripts/test.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}

source scripts/packages.sh
install_missing_packages

JOBS=$(nproc)
# No debug info for the host code here: the dozens of statically linked test programs would otherwise
# take gigabytes, more than a CI machine may have free. The firmware keeps its own debug info.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"
cmake --build "$BUILD_DIR" -j "$JOBS"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" --timeout 600
