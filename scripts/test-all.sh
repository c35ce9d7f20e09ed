#!/usr/bin/env bash
# Installs what is missing, then builds every lane and runs every test:
# native, native with sanitizers, fuzzing, static analysis, 64-bit Windows
# under Wine and the 32-bit Windows build (inspected, since these machines
# cannot run it). Stops at the first lane that fails and says which.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh cmake ninja-build g++ clang libclang-rt-14-dev clang-tidy clang-format \
  cppcheck libgtest-dev googletest g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64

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
