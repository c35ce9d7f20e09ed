# Holds the program to the oldest Windows that its readme names:
#   cmake -DEXE=... -DREADME=... -DOBJDUMP=... -DCC=<mingw-w64 C compiler>
#         -P windows_minimum.cmake
# The PE header's OS and subsystem versions must be that Windows's, and every
# function imported from KERNEL32 and msvcrt must exist there. The mingw-w64
# headers declare each Windows function only from the _WIN32_WINNT of the
# version that brought it, so compiling a reference to every import at the
# named version lists, by name, those that are newer.
cmake_minimum_required(VERSION 3.18)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/table_row.cmake)

set(versions "XP|5.1|0x0501" "Vista|6.0|0x0600" "7|6.1|0x0601" "8|6.2|0x0602"
             "8.1|6.3|0x0603" "10|10.0|0x0A00")
file(STRINGS ${README} statement REGEX "needs Windows [^ ]+ or later")
if(NOT statement MATCHES "needs Windows ([^ ]+) or later")
  message(FATAL_ERROR "${README} names no oldest Windows")
endif()
set(windows ${CMAKE_MATCH_1})
table_row(KEY ${windows} ROWS ${versions} INTO version winnt)
if(winnt STREQUAL "")
  message(FATAL_ERROR "Windows ${windows}, which ${README} names, is no version known here")
endif()

execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump COMMAND_ERROR_IS_FATAL ANY)
set(failures "")
foreach(field OSystem Subsystem)
  string(REGEX MATCH "Major${field}Version[ \t]+([0-9]+)" major "${dump}")
  set(major ${CMAKE_MATCH_1})
  string(REGEX MATCH "Minor${field}Version[ \t]+([0-9]+)" minor "${dump}")
  set(minor ${CMAKE_MATCH_1})
  if(NOT "${major}.${minor}" STREQUAL version)
    list(APPEND failures "the header's ${field} version is ${major}.${minor}, not ${version}")
  endif()
endforeach()

# The import tables: a "DLL Name:" line, then one line per function.
string(REPLACE "\n" ";" lines "${dump}")
set(imports "")
set(dll "")
foreach(line IN LISTS lines)
  if(line MATCHES "DLL Name: (.+)$")
    string(TOLOWER "${CMAKE_MATCH_1}" dll)
  elseif(dll MATCHES "^(kernel32|msvcrt)\\.dll$" AND line MATCHES "^\t[0-9a-f]+\t +[0-9]+ +([A-Za-z_][A-Za-z0-9_]*)$")
    list(APPEND imports ${CMAKE_MATCH_1})
  elseif(line STREQUAL "")
    set(dll "")
  endif()
endforeach()
if(NOT imports)
  message(FATAL_ERROR "no imports from KERNEL32 or msvcrt found in ${EXE}")
endif()

set(probe "#include <windows.h>\n")
foreach(header io.h locale.h process.h setjmp.h signal.h stdio.h stdlib.h string.h sys/stat.h
               time.h wchar.h wctype.h)
  string(APPEND probe "#include <${header}>\n")
endforeach()
foreach(name IN LISTS imports)
  string(APPEND probe "void* probe_${name}(void) { return (void*)&${name}; }\n")
endforeach()
get_filename_component(dir ${EXE} DIRECTORY)
file(WRITE ${dir}/windows-minimum-probe.c "${probe}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C
                        ${CC} -fsyntax-only -D_WIN32_WINNT=${winnt} ${dir}/windows-minimum-probe.c
                ERROR_VARIABLE errors OUTPUT_QUIET)
# The C start-up's own entry points, in every msvcrt.dll, are declared only
# in the runtime's sources.
set(startup __getmainargs __initenv __p__commode __set_app_type __setusermatherr _amsg_exit
            _commode _initterm)
string(REGEX MATCHALL "'[A-Za-z0-9_]+' undeclared" undeclared "${errors}")
foreach(match IN LISTS undeclared)
  string(REGEX REPLACE "'([A-Za-z0-9_]+)'.*" "\\1" name "${match}")
  if(NOT name IN_LIST startup)
    list(APPEND failures "the program imports ${name}, which Windows ${windows} lacks")
  endif()
endforeach()
list(REMOVE_DUPLICATES failures)

list(LENGTH imports count)
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${EXE} does not run on Windows ${windows}:\n  ${text}")
endif()
message(STATUS "${EXE}: header ${version}, and all ${count} KERNEL32 and msvcrt imports exist in "
               "Windows ${windows}")
