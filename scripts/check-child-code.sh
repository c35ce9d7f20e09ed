#!/usr/bin/env bash
# check-child-code.sh [COMPILER...]: the code that a new child runs before
# its exec, sharing the caller's memory (src/launcher/posix/spawn/child/), must
# call nothing outside itself: a function of the C library's there could be
# wrapped by a preloaded library, and memset or an instrumentation hook is
# one too. Builds the child's objects as the Linux implementation builds them, with
# each compiler (g++ and clang++ unless named; a cross compiler's objects
# read by its own nm) at -O0 and -O2, and at -O2
# with every function's entry and exit instrumented (the hooks that
# -finstrument-functions and -pg call, which the child's own functions are
# marked to be spared), and fails on any symbol they use that none of them
# defines.
set -euo pipefail
cd "$(dirname "$0")/.."
(($#)) || set -- g++ clang++
child=src/launcher/posix/spawn/child
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The objects of each way of closing descriptors, with those that every implementation has.
common=(become_program own_descriptors child_calls_kernel)
sweeps=(descriptor_sweep_close_range descriptor_sweep_listed)

# Named by an object without being called: the bases that the linker itself
# defines for position-independent code (32-bit x86's global offset table,
# POWER's table of contents), and the unwinder's routines that ARM's unwind
# index names so that the linker brings them in.
not_called='^(_GLOBAL_OFFSET_TABLE_|\.TOC\.|__aeabi_unwind_cpp_pr[0-2])$'

failed=0
for compiler in "$@"; do
  # The architecture's instructions that this compiler takes, as CMake picks them.
  instructions=""
  for file in "$child"/kernel_call_*.h; do
    if echo '#include "child_plan.h"
#include "'"$(basename "$file")"'"
int main() { return 0; }' | "$compiler" -std=c++20 -I src/launcher/posix/spawn -I "$child" -x c++ -fsyntax-only - 2>/dev/null; then
      instructions=$(basename "$file")
      break
    fi
  done
  [ -n "$instructions" ] || { echo "check-child-code: no kernel_call_*.h for $compiler" >&2; exit 1; }
  # A cross compiler's objects are read by its own binutils' nm.
  nm=nm
  if [[ $compiler == *-g++ ]] && command -v "${compiler%g++}nm" >/dev/null; then
    nm=${compiler%g++}nm
  fi
  for level in -O0 -O2 "-O2 -finstrument-functions"; do
    objects=$work/$compiler${level// /}
    mkdir -p "$objects"
    for source in "${common[@]}" "${sweeps[@]}"; do
      # shellcheck disable=SC2086 # a level may be several flags
      "$compiler" -std=c++20 $level -c -D_GNU_SOURCE -DSALAM_HAVE_CLOSE_RANGE=1 \
        -DSALAM_HAVE_GETDENTS64=1 "-DSALAM_KERNEL_CALL=\"$instructions\"" \
        -I src/launcher/posix/spawn -I "$child" "$child/$source.cpp" -o "$objects/$source.o"
    done
    for sweep in "${sweeps[@]}"; do
      set_of=("${common[@]/#/$objects/}")
      set_of=("${set_of[@]/%/.o}" "$objects/$sweep.o")
      outside=$(comm -23 <("$nm" -u "${set_of[@]}" | awk 'NF == 2 { print $2 }' | sort -u) \
        <("$nm" --defined-only "${set_of[@]}" | awk 'NF == 3 { print $3 }' | sort -u) |
        grep -Ev "$not_called" || true)
      if [ -n "$outside" ]; then
        echo "check-child-code: $compiler $level, with $sweep: the child's code uses" \
          "what it does not define:" $outside >&2
        failed=1
      else
        echo "   $compiler $level, with $sweep: nothing outside the child's code"
      fi
    done
  done
done
exit $failed
