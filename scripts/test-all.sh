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
# the Debian releases before and after this one. Runs the lanes that need
# nothing of each other side by side, as scripts/lanes.ninja orders them, each
# with its output in build/logs/LANE.log; the first lane that fails is named
# with the end of its log, and every other is stopped. Ends with one line:
# each lane, its time, and the starts that the tests had to retry under Wine.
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

# A lane keeps about two cores busy, with its two tests at once or its
# build: as many lanes at once as the cores make pairs, one on two cores.
# Each lane's build takes its share of the cores and two more, as Ninja's
# default does of the whole machine.
cores=$(nproc)
at_once=$((cores >= 4 ? cores / 2 : 1))
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$((cores / at_once + 2))}

logs=build/logs
rm -rf "$logs"
mkdir -p "$logs"
cache=${XDG_CACHE_HOME:-$HOME/.cache}/salam
mkdir -p "$cache"

# end_session SID: ends every process of a session this script started. Its
# leader goes first, so that Ninja reports none of the lanes it would see
# end; the others are asked to end, which lets a script clean up after
# itself, and are killed after five seconds. A zombie is no longer running,
# and the system reaps it.
end_session() {
  local tries
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" || true
  for ((tries = 0; tries < 50; tries++)); do
    pkill -TERM --runstates R,S,D,T,t -s "$1" || return 0
    sleep 0.1
  done
  while pkill -KILL --runstates R,S,D,T,t -s "$1"; do
    sleep 0.1
  done
}
# end_all: ends the sessions of the lanes and the chroots, and Wine's servers
# with all they serve, which leave the session they start in.
chroots="" lanes=""
end_all() {
  local session prefix
  for session in $lanes $chroots; do
    end_session "$session"
  done
  for prefix in build/*/wine-prefix; do
    [ ! -d "$prefix" ] || WINEPREFIX=$PWD/$prefix /usr/lib/wine/wineserver -k || true
  done
}
# Quiet: the shell would report each process it ends.
trap 'end_all 2>/dev/null' EXIT

# The Debian chroots, made once per machine, are mostly a download: they are
# made beside the lanes that compute, under the lock that their lane takes
# (scripts/lanes.ninja), so that it waits for them. Each job in a session of
# its own, which ends with it.
setsid flock "$cache/debian-releases.lock" unshare --mount scripts/debian-chroots.sh \
  >"$logs/debian-chroots.log" 2>&1 &
chroots=$!

echo "== lanes side by side: $at_once, on $cores cores; each lane's output in $logs/LANE.log"
# A lane that fails signals here (scripts/lane.sh): the others end at once.
trap 'end_all 2>/dev/null' USR1
SALAM_TEST_ALL=$$ setsid ninja -f scripts/lanes.ninja -j "$at_once" --quiet \
  2>"$logs/ninja.log" &
lanes=$!
status=0
wait "$lanes" || status=$?
# A signal ends the wait before Ninja has ended.
while kill -0 "$lanes" 2>/dev/null; do
  wait "$lanes" || status=$?
done
passed=$(paste -sd ' ' "$logs/passed" 2>/dev/null || true)
if [ -s "$logs/failed" ]; then
  failed=$(head -n 1 "$logs/failed")
  {
    echo "test-all: the end of $logs/$failed.log:"
    tail -n 30 "$logs/$failed.log" | sed 's/^/   /'
    echo "test-all: the $failed lane failed, and the others were stopped" \
      "(passed before it: ${passed:-none})"
  } >&2
  exit 1
fi
if ((status != 0)); then
  cat "$logs/ninja.log" >&2
  echo "test-all: Ninja failed (passed before it: ${passed:-none})" >&2
  exit 1
fi
echo "test-all: every lane passed in $((SECONDS / 60)) min $((SECONDS % 60)) s: $passed"
