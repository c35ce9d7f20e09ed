#!/usr/bin/env bash
# debian-releases.sh [RELEASE...]: builds and tests the project on the Debian
# releases before and after this machine's (bullseye and trixie unless named),
# each in a chroot under build/debian/ made once with debootstrap from the
# mirror this machine's apt uses. In each, with that release's own compiler,
# CMake and GoogleTest: the README's first command shows the greeting, and a
# plain tests build, configured without presets, passes every test.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
(($#)) || set -- bullseye trixie

mirror=$(cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null |
  sed -n 's/^URIs: *\([^ ]*\).*/\1/p; s/^deb \(\[[^]]*\] *\)\{0,1\}\([^ ]*\) .*/\2/p' |
  grep -v security | head -n 1 || true)
[ -n "$mirror" ] || { echo "debian-releases: no Debian mirror in this machine's apt sources" >&2; exit 1; }

# make_root RELEASE DIR: the chroot, with what building and testing need.
make_root() {
  [ -f "$2/.complete" ] && return 0
  rm -rf "$2"
  mkdir -p "$(dirname "$2")"
  debootstrap --variant=minbase --include=g++,cmake,make,libgtest-dev "$1" "$2" "$mirror" >"$2.log" 2>&1 ||
    { tail -n 20 "$2.log" >&2; return 1; }
  touch "$2/.complete"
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
  local status=0
  chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 /bin/sh -ec "$2" || status=$?
  umount "$root/dev" "$root/proc" "$root/src"
  return $status
}

for release in "$@"; do
  root=$source/build/debian/$release
  started=$SECONDS
  echo "== $release: chroot"
  make_root "$release" "$root"
  echo "   ready in $((SECONDS - started)) s"
  in_root "$root" '
    . /etc/os-release; echo "   $PRETTY_NAME, $(g++ --version | head -n 1), $(cmake --version | head -n 1)"
    rm -rf /work && mkdir /work && cd /work
    cmake -S /src -B build -D BUILD_TESTING=OFF >/dev/null && cmake --build build -j 2 >/dev/null
    greeting=$(echo 42 | build/bin/salam)
    [ "$greeting" = "Salam dunya" ] && echo "   the first command greets: $greeting"
    cmake -S /src -B tests -D CMAKE_CXX_FLAGS=-Werror >/dev/null
    cmake --build tests -j 2 2>&1 | { grep -E "warning|error" || true; }
    cd tests && ctest -j 2 --output-on-failure </dev/null | tail -n 3'
  echo "   $release done in $((SECONDS - started)) s"
done
