# 64-bit ARM Linux, cross-built with Debian's g++-aarch64-linux-gnu. Its tests
# run under qemu's user mode; the ARM programs they start in turn run through
# a binfmt_misc entry of the lane's own (scripts/binfmt-namespace.sh).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(SALAM_CROSS_TRIPLE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64)
