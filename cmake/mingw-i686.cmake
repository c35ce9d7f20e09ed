# 32-bit Windows on x86, the program's target. This host's kernel cannot run
# 32-bit code, so the tests run under 32-bit Wine on an emulated machine
# whose kernel can (scripts/x86-vm).
set(MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/x86-vm/wine32)
