# 32-bit Windows on x86, the program's target. These machines cannot run what
# it builds, so it has no emulator: its tests inspect the files instead.
set(MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
