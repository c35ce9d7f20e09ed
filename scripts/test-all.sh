#!/usr/bin/env bash
# Installs what is missing, then builds every lane and runs every test:
# native, native with sanitizers, fuzzing, static analysis, 64-bit Windows
# under Wine and the 32-bit Windows build (inspected, since these machines
# cannot run it). Stops at the first lane that fails and says which.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev clang-tidy clang-format cppcheck
  libgtest-dev googletest g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64
)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  echo "== installing: ${missing[*]}"
  if ((EUID != 0)); then
    echo "test-all: installing packages needs root (run as root, or with sudo)" >&2
    exit 1
  fi
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

lane=""
trap '[ -n "$lane" ] && echo "test-all: the $lane lane failed" >&2' ERR

run_lane() {
  lane=$1
  echo "== lane $lane"
  cmake --preset "$lane"
  cmake --build --preset "$lane"
  ctest --preset "$lane"
}

run_lane native
run_lane native-asan
run_lane fuzz
run_lane windows-x64
run_lane windows-x86

lane="static analysis"
echo "== lane $lane"
scripts/lint.sh
lane=""
echo "test-all: every lane passed"
