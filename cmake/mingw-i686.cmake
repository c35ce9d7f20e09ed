# 32-bit Windows on x86, the program's target. Its tests run under 32-bit
# Wine, here or on an emulated machine, as where_wine32_runs.cmake finds.
set(MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/where_wine32_runs.cmake)
