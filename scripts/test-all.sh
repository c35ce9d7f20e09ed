#!/usr/bin/env bash
# Installs what is missing, then builds every lane and runs every test:
# native (with the differential report), native with sanitizers, fuzzing,
# 64-bit Windows under Wine, 32-bit Windows under 32-bit Wine on an emulated
# machine, the 32-bit release workflow, and static analysis. Stops at the
# first lane that fails and says which.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh cmake ninja-build g++ clang libclang-rt-14-dev clang-tidy clang-format \
  cppcheck libgtest-dev googletest g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64 wine32:i386 \
  qemu-system-x86 busybox-static e2fsprogs zip

lane=""
trap '[ -n "$lane" ] && echo "test-all: the $lane lane failed" >&2' ERR

# run_lane PRESET [RUNNER...]: configures and builds the preset, then runs its
# tests, through RUNNER when one is given. Tests take no input from here.
run_lane() {
  lane=$1
  shift
  echo "== lane $lane"
  cmake --preset "$lane"
  cmake --build --preset "$lane"
  "$@" ctest --preset "$lane" </dev/null
}

run_lane native
run_lane native-asan
run_lane fuzz
run_lane windows-x64
# This kernel cannot run 32-bit code: the lane's tests run on the emulated
# machine, in one boot.
run_lane windows-x86 scripts/x86-vm/run --local build/windows-x86/bin

lane=release-x86
echo "== lane $lane"
cmake --workflow --preset release-x86

lane="static analysis"
echo "== lane $lane"
scripts/lint.sh
lane=""
echo "test-all: every lane passed"
