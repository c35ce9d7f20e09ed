#!/usr/bin/env bash
# binfmt-namespace.sh COMMAND [ARGS...]: runs COMMAND in a user and mount
# namespace of its own, in which the programs of the cross-built Linux lanes
# run as any program starts another: 64-bit and 32-bit ARM, s390x, 64-bit
# RISC-V and little-endian 64-bit POWER programs through qemu's user mode,
# and 32-bit x86 programs directly where the kernel runs
# 32-bit code, else through qemu-i386. Linux 6.7 and later give such a
# namespace a binfmt_misc instance of its own: nothing is registered for the
# machine, and the entries end with COMMAND. An older kernel refuses the
# mount, and the script stops there.
set -euo pipefail

# The first 20 bytes of an ELF header that each entry matches: class, byte
# order and version, then the type and the machine in the file's own byte
# order. The mask leaves out the OS-ABI byte (static glibc programs carry 3,
# GNU, there; others 0) and the type's low bit, so that both executables
# and position-independent ones match.
elf64_lsb='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00'
elf64_msb='\x7fELF\x02\x02\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02'
elf32_lsb='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00'
mask_lsb='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
mask_msb='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff'

# A complete 32-bit x86 program of 93 bytes that ends with status 0: the ELF
# header, one loadable segment (the whole file at 0x08048000), and
# 'mov eax, 1; xor ebx, ebx; int 0x80' (exit(0)) at 0x08048054.
exit_zero_i386=(
  7f454c46010101000000000000000000 02000300 01000000 54800408 34000000 00000000
  00000000 3400 2000 0100 0000 0000 0000
  01000000 00000000 00800408 00800408 5d000000 5d000000 05000000 00100000
  b801000000 31db cd80
)

# Whether this kernel runs 32-bit x86 programs (IA32 emulation built in and
# not turned off at boot): asked by running one, which says more than any
# version or configuration could.
kernel_runs_i386() {
  local program status=0
  program=$(mktemp)
  printf '%b' "$(printf '%s' "${exit_zero_i386[@]}" | sed 's/../\\x&/g')" >"$program"
  chmod +x "$program"
  "$program" 2>/dev/null || status=$?
  rm -f "$program"
  return "$status"
}

# Each entry: its name, its emulator, its magic and its mask.
entries=(
  aarch64 /usr/bin/qemu-aarch64 "$elf64_lsb\xb7\x00" "$mask_lsb"
  s390x /usr/bin/qemu-s390x "$elf64_msb\x00\x16" "$mask_msb"
  arm /usr/bin/qemu-arm "$elf32_lsb\x28\x00" "$mask_lsb"
  riscv64 /usr/bin/qemu-riscv64 "$elf64_lsb\xf3\x00" "$mask_lsb"
  ppc64le /usr/bin/qemu-ppc64le "$elf64_lsb\x15\x00" "$mask_lsb"
)
# An entry takes precedence over the kernel's own loader, so i386 programs
# get one only where the kernel cannot run them.
if kernel_runs_i386; then
  echo "binfmt-namespace: this kernel runs 32-bit x86 programs itself" >&2
else
  echo "binfmt-namespace: this kernel runs no 32-bit x86 program; qemu-i386 runs them" >&2
  entries+=(i386 /usr/bin/qemu-i386 "$elf32_lsb\x03\x00" "$mask_lsb")
fi
for ((i = 1; i < ${#entries[@]}; i += 4)); do
  [ -x "${entries[i]}" ] || { echo "binfmt-namespace: ${entries[i]} is missing (Debian's qemu-user)" >&2; exit 1; }
done

# Inside the namespace: mount the instance, register the entries given
# before '--', then become COMMAND. 'F' opens each emulator now, so it runs
# whatever the mounts; 'P' hands it the program's own argv[0], which a start
# may set to something other than the program's path.
# shellcheck disable=SC2016 # expanded by the inner shell
inner='
  if ! mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null; then
    echo "binfmt-namespace: this kernel gives a user namespace no binfmt_misc of its own" \
      "(Linux 6.7 and later do); nothing was registered" >&2
    exit 1
  fi
  while [ "$1" != -- ]; do
    printf ":salam-%s:M::%s:%s:%s:FP" "$1" "$3" "$4" "$2" >/proc/sys/fs/binfmt_misc/register
    shift 4
  done
  shift
  exec "$@"'
# Before 2.76, glib's slice allocator keeps locks of its own that fork does
# not reset: qemu's copy of a threaded program was seen stuck on one for good,
# inside qemu's own translation. Plain malloc is safe there.
export G_SLICE=always-malloc
exec unshare --user --map-root-user --mount sh -c "$inner" binfmt-namespace "${entries[@]}" -- "$@"
