#!/usr/bin/env bash
# binfmt-namespace.sh COMMAND [ARGS...]: runs COMMAND in a user and mount
# namespace of its own, in which 64-bit ARM programs run through qemu's user
# mode, so that an ARM test can start ARM children as any program starts
# another. Linux 6.7 and later give such a namespace a binfmt_misc instance
# of its own: nothing is registered for the machine, and the entry ends with
# COMMAND. An older kernel refuses the mount, and the script stops there.
set -euo pipefail

qemu=/usr/bin/qemu-aarch64
[ -x "$qemu" ] || { echo "binfmt-namespace: $qemu is missing (Debian's qemu-user)" >&2; exit 1; }

# Inside the namespace: mount the instance, register ARM ELF executables,
# then become COMMAND. 'F' opens the emulator now, so it runs whatever the
# mounts; 'P' hands it the program's own argv[0], which a start may set to
# something other than the program's path.
# shellcheck disable=SC2016 # expanded by the inner shell
inner='
  if ! mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null; then
    echo "binfmt-namespace: this kernel gives a user namespace no binfmt_misc of its own" \
      "(Linux 6.7 and later do); nothing was registered" >&2
    exit 1
  fi
  magic="\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00"
  mask="\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff"
  printf ":salam-aarch64:M::%s:%s:%s:FP" "$magic" "$mask" "$1" >/proc/sys/fs/binfmt_misc/register
  shift
  exec "$@"'
# Before 2.76, glib's slice allocator keeps locks of its own that fork does
# not reset: qemu's copy of a threaded program was seen stuck on one for good,
# inside qemu's own translation. Plain malloc is safe there.
export G_SLICE=always-malloc
exec unshare --user --map-root-user --mount sh -c "$inner" binfmt-namespace "$qemu" "$@"
