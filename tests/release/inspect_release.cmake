# Checks the Windows executable as a release lays it out, without running it:
# installs the build, stripped, then checks the file's format and machine,
# that it is a console program with no symbols, that it imports only system
# DLLs, that its manifest asks for no elevation and that its version resource
# carries the project's version.
#   cmake -DBUILD_DIR=... -DOBJDUMP=... -DFORMAT=pei-i386 -DMAGIC=PE32 -DVERSION=x.y.z
#         -P inspect_release.cmake
set(stage ${BUILD_DIR}/release-check)
file(REMOVE_RECURSE ${stage})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${stage} --strip
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
set(EXE ${stage}/salam.exe)
execute_process(COMMAND ${OBJDUMP} -f -p -t ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} could not read ${EXE}")
endif()

set(failures "")
function(expect pattern what)
  if(NOT dump MATCHES "${pattern}")
    set(failures ${failures} "${what}" PARENT_SCOPE)
  endif()
endfunction()

string(REPLACE "+" "\\+" magic_pattern "${MAGIC}")
expect("file format ${FORMAT}\n" "file format ${FORMAT}")
expect("Magic[ \t]+[0-9a-f]+[ \t]+\\(${magic_pattern}\\)" "optional header ${MAGIC}")
expect("Subsystem[ \t]+00000003" "console subsystem")
expect("SYMBOL TABLE:\nno symbols" "no symbols")
# Two resource types, each with the single id 1: 16 (0x10, the version) and
# 24 (0x18, the manifest).
set(one_id "[^\n]*Name Table:[^\n]*IDs: 1\n[^\n]*Entry: ID: 0x000001")
expect("Type Table:[^\n]*IDs: 2\n[^\n]*Entry: ID: 0x000010[^\n]*\n${one_id}.*Entry: ID: 0x000018[^\n]*\n${one_id}"
       "a version resource and a manifest, ids 1, and nothing else")

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(import IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${import}")
  string(TOLOWER "${dll}" dll)
  if(NOT dll MATCHES "^(kernel32|msvcrt)\\.dll$")
    list(APPEND failures "imports ${dll}, which a clean Windows machine lacks")
  endif()
endforeach()

file(STRINGS ${EXE} levels REGEX "requestedExecutionLevel")
if(NOT levels MATCHES "level=\"asInvoker\" uiAccess=\"false\"" OR levels MATCHES ";")
  list(APPEND failures "one manifest entry asking for asInvoker without UI access (found: ${levels})")
endif()

# The version resource's strings are UTF-16, each name followed by its value.
file(STRINGS ${EXE} texts ENCODING UTF-16LE)
foreach(entry "FileVersion;${VERSION}" "ProductVersion;${VERSION}" "OriginalFilename;salam.exe"
              "ProductName;salam")
  string(FIND "${texts}" "${entry}" at)
  if(at EQUAL -1)
    string(REPLACE ";" " = " entry "${entry}")
    list(APPEND failures "version resource entry ${entry}")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${EXE} is not as it should be:\n  ${text}")
endif()
message(STATUS "${EXE}: ${FORMAT}, ${MAGIC} console program without symbols, version ${VERSION}, "
               "imports ${imports}, asInvoker manifest")
