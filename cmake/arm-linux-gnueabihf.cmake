# 32-bit ARM Linux, hard-float EABI (Debian's armhf), cross-built with
# Debian's g++-arm-linux-gnueabihf. Its tests run under qemu's user mode;
# the ARM programs they start in turn run through a binfmt_misc entry of
# the lane's own (scripts/binfmt-namespace.sh).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(SALAM_CROSS_TRIPLE arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-arm)
