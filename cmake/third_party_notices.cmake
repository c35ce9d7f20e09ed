# cmake -DMAP=<linker map> -DBUILD_DIR=<build> -DOUTPUT=<notices file>
#       -DCOMPONENTS=<list file> -P third_party_notices.cmake
# Reads which toolchain libraries the linker really put into the program (the
# archives it took members from, and the objects it loaded from outside the
# build), and writes the notices that their licences ask a binary release to
# carry: for each component its name, version, licence, and the copyright
# file that its Debian package installs, whole. Also writes, for the bill of
# materials, one line a component: name|version|licence|package.
# Fails, naming it, on any library that no component below covers.
cmake_minimum_required(VERSION 3.18)
include(${CMAKE_CURRENT_LIST_DIR}/table_row.cmake)
get_filename_component(BUILD_DIR ${BUILD_DIR} REALPATH)

# What each library of the toolchain is: component, then SPDX licence. The
# mingw-w64 runtime is ZPL-2.1 in the main; parts that the link takes (the
# gdtoa number conversion, the public-domain start-up code) carry their own
# terms, which its copyright file gives.
set(known
  "libstdc++.a|GCC C++ runtime library (libstdc++)|GPL-3.0-or-later WITH GCC-exception-3.1"
  "libgcc.a|GCC runtime library (libgcc)|GPL-3.0-or-later WITH GCC-exception-3.1"
  "libgcc_eh.a|GCC runtime library (libgcc)|GPL-3.0-or-later WITH GCC-exception-3.1"
  "crtbegin.o|GCC runtime library (libgcc)|GPL-3.0-or-later WITH GCC-exception-3.1"
  "crtend.o|GCC runtime library (libgcc)|GPL-3.0-or-later WITH GCC-exception-3.1"
  "libpthread.a|winpthreads|MIT AND BSD-3-Clause"
  "crt2.o|mingw-w64 runtime|ZPL-2.1 AND LicenseRef-mingw-w64-parts"
  "libmingw32.a|mingw-w64 runtime|ZPL-2.1 AND LicenseRef-mingw-w64-parts"
  "libmingwex.a|mingw-w64 runtime|ZPL-2.1 AND LicenseRef-mingw-w64-parts"
  "libmsvcrt.a|mingw-w64 runtime|ZPL-2.1 AND LicenseRef-mingw-w64-parts"
  "libkernel32.a|mingw-w64 runtime|ZPL-2.1 AND LicenseRef-mingw-w64-parts")

file(STRINGS ${MAP} lines)
set(libraries "")
foreach(line IN LISTS lines)
  # "/path/libx.a(member.o)" opens each entry of the archive members taken;
  # "LOAD /path/x.o" names each object file given to the linker.
  set(path "")
  if(line MATCHES "^(/[^ ()]+\\.a)\\(")
    set(path ${CMAKE_MATCH_1})
  elseif(line MATCHES "^LOAD (/[^ ]+\\.o)$")
    set(path ${CMAKE_MATCH_1})
  endif()
  if(path)
    get_filename_component(path ${path} REALPATH)
    list(APPEND libraries ${path})
  endif()
endforeach()
list(REMOVE_DUPLICATES libraries)
list(SORT libraries)

set(components "")
set(unknown "")
foreach(path IN LISTS libraries)
  get_filename_component(name ${path} NAME)
  # Our own objects are the program's, under its licence.
  string(FIND "${path}" "${BUILD_DIR}/" at)
  if(at EQUAL 0)
    continue()
  endif()
  execute_process(COMMAND dpkg-query -S ${path} OUTPUT_VARIABLE owner RESULT_VARIABLE status
                  ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    list(APPEND unknown "${name} (${path}, from no Debian package)")
    continue()
  endif()
  string(REGEX REPLACE ":.*" "" package "${owner}")
  table_row(KEY ${name} ROWS ${known} INTO component licence)
  if(component STREQUAL "")
    list(APPEND unknown "${name} (${path}, from ${package})")
    continue()
  endif()
  execute_process(COMMAND dpkg-query -W -f=\${Version} ${package} OUTPUT_VARIABLE version
                  COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND components "${component}|${version}|${licence}|${package}")
endforeach()
if(unknown)
  list(JOIN unknown "\n  " text)
  message(FATAL_ERROR "The link uses libraries that no notice covers:\n  ${text}\n"
                      "Name their component and licence in ${CMAKE_CURRENT_LIST_FILE}.")
endif()
list(REMOVE_DUPLICATES components)
list(SORT components)

set(notices "Third-party notices for salam.exe\n\n")
string(APPEND notices
  "salam.exe is linked statically with the following components of its compiler's\n"
  "runtime. Each is listed with its version, its licence, and the copyright and\n"
  "licence text that its distributor ships with it, reproduced in full below.\n\n")
set(texts "")
foreach(row IN LISTS components)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 component)
  list(GET fields 1 version)
  list(GET fields 2 licence)
  list(GET fields 3 package)
  string(APPEND notices "- ${component}, version ${version}\n"
                        "  Licence: ${licence}\n  From the Debian package ${package}\n")
  # Packages built from one source ship the same text: it is given once.
  file(READ /usr/share/doc/${package}/copyright text)
  string(SHA256 key "${text}")
  if(NOT key IN_LIST texts)
    list(APPEND texts ${key})
    set(text_${key} "${text}")
  endif()
  set(for_${key} "${for_${key}}${component}; ")
endforeach()
foreach(key IN LISTS texts)
  string(REGEX REPLACE "; $" "" users "${for_${key}}")
  string(APPEND notices "\n\n==============================================================================\n"
                        "${users}\n"
                        "==============================================================================\n\n"
                        "${text_${key}}")
endforeach()

string(REPLACE "\n" "\r\n" notices "${notices}")
file(WRITE ${OUTPUT} "${notices}")
list(JOIN components "\n" lines)
file(WRITE ${COMPONENTS} "${lines}\n")
