# 64-bit Windows, whose tests run under Wine in a prefix of the build's own.
set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

# Without address randomisation (setarch -R, inherited by every process that
# Wine starts): Debian's Wine has no preloader to reserve its fixed addresses,
# and a randomly placed heap now and then takes the one where a new process
# must map its shared user data; that start then fails with 1359.
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/setarch x86_64 -R
    /usr/bin/env WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEDEBUG=-all /usr/lib/wine/wine64)
