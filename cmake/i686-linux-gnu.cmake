# 32-bit x86 Linux, cross-built with Debian's g++-i686-linux-gnu, which
# installs beside the other cross compilers (g++-multilib would remove
# them). No emulator is named here: where the kernel runs 32-bit code the
# tests run directly, and elsewhere scripts/binfmt-namespace.sh hands every
# i386 program to qemu-i386, so that the same test commands serve both.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(SALAM_CROSS_TRIPLE i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
