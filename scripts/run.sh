#!/usr/bin/env bash
# Builds Tavrin and starts it on the demo program as a project for the built-in simulated Cortex-M3 board
# (QEMU, mps2-an385). It opens disconnected; Debug.Start (F5) connects, downloads, resets and runs to main.
# It shares the build folder and its configuration with scripts/test.sh, so either after the other builds
# only what is missing. It builds the program, the probe library, the core plugin and the demo program, none of
# the tests, the other test programs or the benchmarks.
# Usage: scripts/run.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}

# A window needs a display (an X server or Wayland); an explicit Qt platform counts as one.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "Tavrin needs a display: no DISPLAY or WAYLAND_DISPLAY is set (run it in a desktop session)." >&2
  exit 1
fi

source scripts/packages.sh
install_missing_packages

configure_build "$BUILD_DIR" >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target tavrin tavrin_demo
exec "$BUILD_DIR/bin/tavrin" "$BUILD_DIR/firmware/demo.vdebug"
