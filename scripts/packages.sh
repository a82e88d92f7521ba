# Sourced by the scripts: the Debian 12 packages of the build and the tests, their installation, and the one
# build configuration that scripts/test.sh and scripts/run.sh share.
PACKAGES=(
  cmake ninja-build g++ ccache lld pkg-config clang-format
  qt6-base-dev qt6-base-private-dev libgl-dev fonts-dejavu-core
  libgtest-dev libgmock-dev
  libdwarf-dev libcapstone-dev librapidxml-dev duktape-dev
  gcc-arm-none-eabi libnewlib-arm-none-eabi binutils-arm-none-eabi
  qemu-system-arm gdb-multiarch
)

# ensure_packages PKG... installs with apt-get the Debian packages that are missing (as root, or through sudo).
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

# Installs the build's and the tests' packages that are missing.
install_missing_packages() {
  ensure_packages "${PACKAGES[@]}"
}

# configure_build DIR configures DIR as scripts/test.sh and scripts/run.sh both build it: one build type, so
# running one after the other rebuilds nothing. Optimised, without debug info for the host code: the dozens
# of statically linked test programs would otherwise take gigabytes, more than a CI machine may have free.
# The firmware keeps its own debug info.
configure_build() {
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"
}
