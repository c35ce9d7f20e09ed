#!/usr/bin/env bash
# debian-releases.sh [RELEASE...]: builds and tests the project on the Debian
# releases before and after this machine's (bullseye and trixie unless named),
# each in a chroot made once with debootstrap from the mirror this machine's
# apt uses. The chroots live outside the clone, under
# ${XDG_CACHE_HOME:-~/.cache}/salam/debian-releases/, so that a fresh clone on
# the same machine uses them again. In each, with that release's own compiler,
# CMake and GoogleTest: the README's first command shows the greeting, and a
# plain tests build, configured without presets, passes every test.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
(($#)) || set -- bullseye trixie
chroots=${XDG_CACHE_HOME:-$HOME/.cache}/salam/debian-releases

mirror=$(cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null |
  sed -n 's/^URIs: *\([^ ]*\).*/\1/p; s/^deb \(\[[^]]*\] *\)\{0,1\}\([^ ]*\) .*/\2/p' |
  grep -v security | head -n 1 || true)
[ -n "$mirror" ] || { echo "debian-releases: no Debian mirror in this machine's apt sources" >&2; exit 1; }

# make_root RELEASE DIR: the chroot, with what building and testing need
# (GoogleTest's CMake files name GoogleMock's library too). It is made anew
# when that list changes.
packages=g++,cmake,make,libgtest-dev,libgmock-dev
make_root() {
  [ "$(cat "$2/.packages" 2>/dev/null)" = "$packages" ] && return 0
  # A run cut short may have left mounts inside: never follow them.
  umount "$2/dev" "$2/proc" "$2/src" 2>/dev/null || true
  rm -rf --one-file-system "$2"
  mkdir -p "$(dirname "$2")"
  debootstrap --variant=minbase --include="$packages" "$1" "$2" "$mirror" >"$2.log" 2>&1 ||
    { tail -n 20 "$2.log" >&2; return 1; }
  echo "$packages" >"$2/.packages"
}

# in_root DIR COMMAND: runs COMMAND with sh in the chroot, the sources shared
# read only at /src, and /proc and /dev mounted for the tests.
in_root() {
  local root=$1
  mkdir -p "$root/src"
  mount --bind "$source" "$root/src"
  mount -o remount,bind,ro "$root/src"
  mount -t proc proc "$root/proc"
  mount --bind /dev "$root/dev"
  trap 'umount "$root/dev" "$root/proc" "$root/src" 2>/dev/null' EXIT
  chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 /bin/sh -ec "$2"
  umount "$root/dev" "$root/proc" "$root/src"
  trap - EXIT
}

for release in "$@"; do
  root=$chroots/$release
  started=$SECONDS
  echo "== $release: chroot"
  make_root "$release" "$root"
  echo "   ready in $((SECONDS - started)) s"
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
