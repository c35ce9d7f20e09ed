# Where the 32-bit Windows tests run, decided each time the build is
# configured: under this host's 32-bit Wine where its kernel runs 32-bit code,
# else under 32-bit Wine on the emulated machine of scripts/x86-vm, whose
# kernel does. A kernel built without IA32 emulation refuses every 32-bit
# program, and so does one booted with ia32_emulation=0, which no version or
# build option shows; so the kernel is asked by running the host's 32-bit
# Wine loader for its version, which needs no prefix.
# Sets CMAKE_CROSSCOMPILING_EMULATOR, and SALAM_X86_MACHINE, ON where the
# tests run on the emulated machine (cached, so that scripts/test-all.sh
# reads the same choice).
set(wine32_loader /usr/lib/wine/wine)
execute_process(COMMAND ${wine32_loader} --version RESULT_VARIABLE wine32_status
                OUTPUT_QUIET ERROR_QUIET)
if(wine32_status EQUAL 0 OR NOT EXISTS ${wine32_loader})
  set(SALAM_X86_MACHINE OFF CACHE INTERNAL "The 32-bit Windows tests run on the emulated machine")
  # Without address randomisation, as cmake/mingw-x86_64.cmake says why; in
  # a prefix of 32-bit Windows alone, as on the emulated machine.
  set(CMAKE_CROSSCOMPILING_EMULATOR
      /usr/bin/setarch x86_64 -R
      /usr/bin/env WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEARCH=win32 WINEDEBUG=-all
      ${wine32_loader})
  if(wine32_status EQUAL 0)
    set(wine32_where "under this host's 32-bit Wine: its kernel runs 32-bit code")
  else()
    set(wine32_where "nowhere yet: ${wine32_loader} is missing (Debian's wine32:i386)")
  endif()
else()
  set(SALAM_X86_MACHINE ON CACHE INTERNAL "The 32-bit Windows tests run on the emulated machine")
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/x86-vm/wine32)
  set(wine32_where "on the emulated machine (scripts/x86-vm): this kernel did not run the 32-bit \
${wine32_loader}")
endif()
# CMake reads a toolchain file more than once: say it once.
get_property(wine32_said GLOBAL PROPERTY salam_wine32_said)
if(NOT wine32_said AND NOT CMAKE_IN_TRY_COMPILE)
  set_property(GLOBAL PROPERTY salam_wine32_said ON)
  message(STATUS "32-bit Windows tests run ${wine32_where}")
endif()
