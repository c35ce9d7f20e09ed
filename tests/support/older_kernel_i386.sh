#!/bin/sh
# older_kernel_i386.sh OWN HOST VERSION PROGRAM [ARGS...]: runs a 32-bit x86
# PROGRAM under the older_kernel whose filter meets its system calls as the
# kernel sees them. Where the kernel runs the program itself, those are
# i386 calls, which this build's own older_kernel (OWN) knows by number;
# where scripts/binfmt-namespace.sh hands i386 programs to qemu-i386, they
# are qemu's x86-64 calls, which the host's (HOST) knows. Under qemu both
# versions take one path: the emulator refuses CLONE_PIDFD itself, so no
# child is ever held by a process descriptor and 5.3's refused wait is
# never reached; 5.1, which refuses the more, runs alone.
own=$1 host=$2 version=$3
shift 2
if [ -e /proc/sys/fs/binfmt_misc/salam-i386 ]; then
  if [ "$version" = 5.3 ]; then
    echo "older_kernel_i386: under qemu-i386 the 5.1 run takes this path" >&2
    exit 77
  fi
  exec "$host" "$@"
fi
exec "$own" "$@"
