# What every cross-built Linux lane shares, included by its toolchain file
# once that has named the lane's SALAM_CROSS_TRIPLE (Debian's cross
# compilers and their libraries go by it) and CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${SALAM_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${SALAM_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${SALAM_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every executable is static: the emulator then loads no libraries of the
# lane's, which it would otherwise look for under a prefix, and relocate, at
# every start; and the kernel, where it runs the lane's programs itself,
# needs none of them installed for the machine.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# The one program that must be dynamic, a caller into which a library is
# preloaded, is loaded by the cross libraries' own loader, found by its
# absolute path, and finds those libraries there: no prefix for the
# emulator, nothing installed for the machine.
set(SALAM_CROSS_LIBRARIES ${CMAKE_FIND_ROOT_PATH}/lib)
file(GLOB SALAM_CROSS_LOADER ${SALAM_CROSS_LIBRARIES}/ld*.so.[0-9])
