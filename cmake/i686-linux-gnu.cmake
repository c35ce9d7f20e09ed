# 32-bit x86 Linux, cross-built with Debian's g++-i686-linux-gnu, which
# installs beside the other cross compilers (g++-multilib would remove
# them). No emulator is named here: where the kernel runs 32-bit code the
# tests run directly, and elsewhere scripts/binfmt-namespace.sh hands every
# i386 program to qemu-i386, so that the same test commands serve both.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every executable is static, as on ARM: no i386 libraries to find, whether
# the kernel loads the program or qemu does.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
