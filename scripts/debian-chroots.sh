#!/usr/bin/env bash
# debian-chroots.sh [RELEASE...]: makes, with debootstrap from the mirror
# this machine's apt uses, the chroot of each Debian release named
# (bullseye and trixie unless named) that is not made yet, with what
# building and testing the project need. They live outside the clone, under
# ${XDG_CACHE_HOME:-~/.cache}/salam/debian-releases/, so that a fresh clone
# on the same machine uses them again; scripts/debian-releases.sh builds and
# tests in them. Making one is mostly a download: the test command makes
# them beside the lanes that compute.
set -euo pipefail
(($#)) || set -- bullseye trixie
chroots=${XDG_CACHE_HOME:-$HOME/.cache}/salam/debian-releases

mirror=$(cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null |
  sed -n 's/^URIs: *\([^ ]*\).*/\1/p; s/^deb \(\[[^]]*\] *\)\{0,1\}\([^ ]*\) .*/\2/p' |
  grep -v security | head -n 1 || true)
[ -n "$mirror" ] || { echo "debian-chroots: no Debian mirror in this machine's apt sources" >&2; exit 1; }

# make_root RELEASE DIR: the chroot (GoogleTest's CMake files name
# GoogleMock's library too), made anew when the list of packages changes.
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

for release in "$@"; do
  started=$SECONDS
  make_root "$release" "$chroots/$release"
  echo "== $release: chroot ready in $((SECONDS - started)) s"
done
