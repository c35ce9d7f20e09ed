# 64-bit s390x Linux, big-endian, cross-built with Debian's
# g++-s390x-linux-gnu. Its tests run under qemu's user mode; the s390x
# programs they start in turn run through a binfmt_misc entry of the lane's
# own (scripts/binfmt-namespace.sh).
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(SALAM_CROSS_TRIPLE s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-s390x)
