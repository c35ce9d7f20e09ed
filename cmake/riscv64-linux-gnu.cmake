# 64-bit RISC-V Linux, cross-built with Debian's g++-riscv64-linux-gnu. Its
# tests run under qemu's user mode; the RISC-V programs they start in turn
# run through a binfmt_misc entry of the lane's own
# (scripts/binfmt-namespace.sh).
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(SALAM_CROSS_TRIPLE riscv64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-riscv64)
