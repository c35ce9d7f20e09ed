#!/usr/bin/env bash
# Static analysis of the program's sources: formatting, clang-tidy (checks in
# .clang-tidy) and cppcheck; then the documentation's links and paths
# (check-docs.sh), and that the child's code calls nothing outside itself
# (check-child-code.sh). Needs the native lane's compile_commands.json.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t all_sources < <(git ls-files '*.cpp' '*.h')
# Windows-only files need <windows.h>, which the native build does not have.
mapfile -t native_sources < <(git ls-files 'src/*.cpp' | grep -v '/windows/')

echo "-- clang-format"
clang-format --dry-run --Werror "${all_sources[@]}"

echo "-- clang-tidy"
# Its count of warnings suppressed in system headers is noise; its findings are not.
if ! tidy=$(clang-tidy --quiet -p build/native "${native_sources[@]}" 2>&1); then
  echo "$tidy" >&2
  exit 1
fi
grep -v 'warnings generated' <<<"$tidy" || true

echo "-- cppcheck"
# The stand-in keeps the exact parameter types of the Windows calls it
# replaces, even where it only checks that a pointer is null.
cppcheck --enable=warning,performance,portability,style --std=c++20 --error-exitcode=1 \
  --quiet --inline-suppr --suppress=constParameter:src/launcher/posix/process_calls.cpp \
  -I src/launcher -I src/launcher/posix -I src/launcher/posix/spawn -I src/launcher/posix/spawn/child src

echo "-- the child's code"
# Natively with both compilers, and with each cross compiler of the
# architectures whose instructions the child has.
compilers=(g++ clang++)
for triple in aarch64-linux-gnu i686-linux-gnu s390x-linux-gnu arm-linux-gnueabihf \
  riscv64-linux-gnu powerpc64le-linux-gnu; do
  if command -v "$triple-g++" >/dev/null; then
    compilers+=("$triple-g++")
  fi
done
scripts/check-child-code.sh "${compilers[@]}"

echo "-- docs"
# Links and paths of the README and docs/ that lead nowhere.
scripts/check-docs.sh

echo "static analysis: clean"
