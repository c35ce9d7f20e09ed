# 64-bit little-endian POWER Linux (Debian's ppc64el), cross-built with
# Debian's g++-powerpc64le-linux-gnu. Its tests run under qemu's user mode;
# the POWER programs they start in turn run through a binfmt_misc entry of
# the lane's own (scripts/binfmt-namespace.sh).
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(SALAM_CROSS_TRIPLE powerpc64le-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-ppc64le)
