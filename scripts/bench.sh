#!/usr/bin/env bash
# Builds the benchmarks and prints every figure, each measured side by side
# with its yardstick in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh cmake ninja-build g++ libbenchmark-dev valgrind qemu-user
for preset in bench bench-portable; do
  cmake --preset $preset >/dev/null
  cmake --build --preset $preset >/dev/null
done
bin=build/bench/bin

# Each means of the stand-in, from a small caller and from one that holds
# 400 MB: a start that copied the caller's memory would grow with it; and
# with close_range refused, where both children list their own table.
for preset in bench bench-portable; do
  for held in 0 400; do
    echo "## Launching a tiny static child: $preset"
    "build/$preset/bin/launch_bench" "$PWD/$bin/tiny_child" "${LAUNCH_ROUNDS:-2000}" $held
    echo
  done
  echo "## Launching a tiny static child, close_range refused: $preset"
  "build/$preset/bin/launch_bench" "$PWD/$bin/tiny_child" "${LAUNCH_ROUNDS:-2000}" 0 refused
  echo
done

# A start after 10 starts and on to 100,000: its time, and what the caller
# holds meanwhile.
for preset in bench bench-portable; do
  echo "## A start as the caller runs longer: $preset"
  "build/$preset/bin/long_run_bench" "$PWD/$bin/tiny_child" "${LONG_RUN_STARTS:-100000}"
  echo
done

# Where memory cannot be shared: qemu's user mode makes every
# clone(CLONE_VM | CLONE_VFORK) and vfork a plain fork, so the caller never
# sees what the child leaves in its memory and learns of the exec another
# way. glibc's posix_spawn runs in the same emulator and forks there too, so
# the ratio weighs both alike; the child itself runs natively. Every start
# costs some ten times more, hence fewer rounds.
for preset in bench bench-portable; do
  echo "## Launching a tiny static child under qemu-$(uname -m), memory not shared: $preset"
  "qemu-$(uname -m)" "build/$preset/bin/launch_bench" "$PWD/$bin/tiny_child" "${EMULATED_ROUNDS:-300}"
  echo
done

# What a new child pays to close the descriptors it must not inherit, for
# each means: one call of the system's, or those listed as open.
for preset in bench bench-portable; do
  echo "## Closing descriptors in the child: $preset"
  "build/$preset/bin/sweep_bench" "${SWEEP_ROUNDS:-200}"
  echo
done

# A whole start where the child can neither close a range nor list its
# table, against one that lists: it closes every number up to this
# machine's hard limit.
for preset in bench bench-portable; do
  echo "## Launching with close_range refused, with and without /proc: $preset"
  "build/$preset/bin/unlisted_launch_bench" "$PWD/$bin/tiny_child" "${LAUNCH_ROUNDS:-2000}"
  echo
done

# Instructions from start to exit, given "42": callgrind counts the same every run.
instructions() {
  echo 42 | valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
yardstick=$(instructions "$bin/minimal_greeting")
echo
echo "## Start-up, greeting and reading 42"
echo "| program | instructions | ratio to minimal static C |"
echo "|---|---|---|"
echo "| minimal static C | $yardstick | 1.00 |"
for program in salam salam_dynamic; do
  count=$(instructions "$bin/$program")
  ratio=$(awk -v a="$count" -v b="$yardstick" 'BEGIN { printf "%.2f", a / b }')
  echo "| $program | $count | $ratio |"
done
echo "(target for salam: at most 2.5)"

echo
echo "## Splitting a command line of 32,767 characters"
"$bin/split_bench" --benchmark_min_time=0.5
