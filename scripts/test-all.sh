#!/usr/bin/env bash
# Installs what is missing, then builds every lane and runs every test:
# native (with the differential report) and native over the stand-in's
# portable means (both also run the suites that start processes under qemu's
# user mode and valgrind), 64-bit ARM and big-endian s390x Linux under qemu's
# user mode, 32-bit ARM, 64-bit RISC-V and little-endian 64-bit POWER Linux
# the same way, 32-bit x86 Linux directly where the kernel runs 32-bit code (else
# under qemu-i386), native with sanitizers over each means, fuzzing, 64-bit
# Windows under Wine, 32-bit Windows under 32-bit Wine (on an emulated machine
# where this kernel runs no 32-bit code, and that machine once in any case),
# the 32-bit release workflow, static analysis, and the build and tests on
# the Debian releases before and after this one. Stops at the first lane that fails and says
# which. Ends with one line: each lane, its time, and the starts that the
# tests had to retry under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh cmake ninja-build g++ clang libclang-rt-14-dev clang-tidy clang-format \
  cppcheck libgtest-dev googletest g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64 wine32:i386 \
  qemu-system-x86 busybox-static e2fsprogs kmod xz-utils zip osslsigncode openssl debootstrap \
  qemu-user valgrind g++-aarch64-linux-gnu g++-i686-linux-gnu g++-s390x-linux-gnu \
  g++-arm-linux-gnueabihf g++-riscv64-linux-gnu g++-powerpc64le-linux-gnu

# Every emulated test runs here: a native lane without qemu-user or
# valgrind fails to configure rather than leave those tests out.
export SALAM_REQUIRE_EMULATORS=1

lane=""
summary=""
# The Debian chroots, made once per machine, are mostly a download: they are
# made beside the lanes that compute, in a session of their own so that a
# lane that fails ends them too, and waited for before their own lane.
chroots_log=$(mktemp)
setsid scripts/debian-chroots.sh >"$chroots_log" 2>&1 &
chroots=$!
trap 'kill -- -$chroots 2>/dev/null || true; rm -f "$chroots_log"
  [ -n "$lane" ] && echo "test-all: the $lane lane failed (before it:${summary:- none})" >&2' EXIT

start_lane() {
  lane=$1
  started=$SECONDS
  echo "== lane $lane"
}
# end_lane: adds the lane and its time to the summary; for a lane under
# Wine, also the starts that its tests had to retry (tests/support/wine.h).
end_lane() {
  local note=""
  case $lane in
    windows-*)
      note=", $(grep -c '^wine-retry' "build/$lane/Testing/Temporary/LastTest.log" || true) retries"
      ;;
  esac
  summary+=" $lane $((SECONDS - started)) s$note;"
}

# run_lane PRESET [RUNNER...]: configures and builds the preset, then runs its
# tests, through RUNNER when one is given. Tests take no input from here.
run_lane() {
  start_lane "$1"
  shift
  cmake --preset "$lane"
  cmake --build --preset "$lane"
  "$@" ctest --preset "$lane" </dev/null
  end_lane
}

run_lane native
# After native, whose differential report and older_kernel they use; their
# children run through binfmt_misc entries of a namespace of their own.
run_lane linux-aarch64 scripts/binfmt-namespace.sh
run_lane linux-s390x scripts/binfmt-namespace.sh
run_lane linux-armhf scripts/binfmt-namespace.sh
run_lane linux-riscv64 scripts/binfmt-namespace.sh
run_lane linux-ppc64el scripts/binfmt-namespace.sh
# The namespace says whether this kernel runs its 32-bit programs itself.
run_lane linux-i686 scripts/binfmt-namespace.sh
run_lane native-portable
run_lane native-asan
run_lane native-asan-portable
run_lane fuzz
run_lane windows-x64
# 32-bit Windows: under this host's 32-bit Wine where its kernel runs 32-bit
# code, else on the emulated machine, the lane's tests in one boot. Its
# configure says which (cmake/where_wine32_runs.cmake).
start_lane windows-x86
cmake --preset windows-x86
cmake --build --preset windows-x86
if grep -qx 'SALAM_X86_MACHINE:INTERNAL=ON' build/windows-x86/CMakeCache.txt; then
  scripts/x86-vm/run --local build/windows-x86/bin ctest --preset windows-x86 </dev/null
  end_lane
else
  ctest --preset windows-x86 </dev/null
  end_lane
  # The emulated machine still boots, for one case of the greeting test and
  # one of the greeting at a terminal, so that it keeps working for the
  # kernels that need it.
  start_lane "32-bit machine"
  (cd build/windows-x86/bin && ../../../scripts/x86-vm/run --local . sh -c "
    ../../../scripts/x86-vm/wine32 greeting_test.exe --gtest_filter='*/Number' &&
      SALAM_WINE=../../../scripts/x86-vm/wine32 ./greeting_terminal_test --gtest_filter='*/Number'" \
    </dev/null)
  end_lane
fi

start_lane release-x86
cmake --workflow --preset release-x86
end_lane

start_lane "static analysis"
scripts/lint.sh
end_lane

start_lane "debian 11 and 13"
wait "$chroots" || { cat "$chroots_log" >&2; exit 1; }
cat "$chroots_log"
scripts/debian-releases.sh
end_lane
lane=""
echo "test-all: every lane passed in $((SECONDS / 60)) min:$summary"
