#!/usr/bin/env bash
# debian-releases.sh [RELEASE...]: builds and tests the project on the Debian
# releases before and after this machine's (bullseye and trixie unless named),
# each in its chroot, made once by scripts/debian-chroots.sh. In each, with
# that release's own compiler, CMake and GoogleTest: the README's first
# command shows the greeting, and a plain tests build, configured without
# presets, passes every test.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
(($#)) || set -- bullseye trixie
chroots=${XDG_CACHE_HOME:-$HOME/.cache}/salam/debian-releases

scripts/debian-chroots.sh "$@"

# in_root DIR COMMAND: runs COMMAND with sh in the chroot, the sources shared
# read only at /src, and /proc, /dev and its terminals (/dev/pts, a mount of
# its own) mounted for the tests.
in_root() {
  local root=$1
  mkdir -p "$root/src"
  mount --bind "$source" "$root/src"
  mount -o remount,bind,ro "$root/src"
  mount -t proc proc "$root/proc"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  trap 'umount "$root/dev/pts" "$root/dev" "$root/proc" "$root/src" 2>/dev/null' EXIT
  chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 /bin/sh -ec "$2"
  umount "$root/dev/pts" "$root/dev" "$root/proc" "$root/src"
  trap - EXIT
}

for release in "$@"; do
  root=$chroots/$release
  started=$SECONDS
  echo "== $release"
  in_root "$root" '
    . /etc/os-release; echo "   $PRETTY_NAME, $(g++ --version | head -n 1), $(cmake --version | head -n 1)"
    rm -rf /work && mkdir /work && cd /work
    cmake -S /src -B build -D BUILD_TESTING=OFF >/dev/null && cmake --build build --target salam -j 2 >/dev/null
    greeting=$(echo 42 | build/bin/salam)
    [ "$greeting" = "Salam dunya" ] || { echo "the first command printed: $greeting"; exit 1; }
    echo "   the first command greets: $greeting"
    # Warnings are errors: a newer compiler'"'"'s new warnings stop the lane.
    cmake -S /src -B tests -D CMAKE_CXX_FLAGS=-Werror >configure.log ||
      { cat configure.log; exit 1; }
    sed -n "s/^-- Process stand-in: /   stand-in: /p" configure.log
    cmake --build tests -j 2 >build.log 2>&1 || { tail -n 40 build.log; exit 1; }
    cd tests && ctest -j 2 --output-on-failure </dev/null >ctest.log 2>&1 ||
      { tail -n 60 ctest.log; exit 1; }
    grep "tests passed" ctest.log | sed "s/^/   /"'
  echo "   $release done in $((SECONDS - started)) s"
done
