# Checks a built Windows executable without running it: its format and
# machine, that it is a console program, that it imports only system DLLs and
# that its manifest resource asks for no elevation.
#   cmake -DEXE=... -DOBJDUMP=... -DFORMAT=pei-i386 -DMAGIC=PE32 -P inspect_pe.cmake
execute_process(COMMAND ${OBJDUMP} -f -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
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
# Resource type 24 (0x18, a manifest) with the single id 1, and nothing else.
expect("Type Table:[^\n]*IDs: 1\n[^\n]*Entry: ID: 0x000018[^\n]*\n[^\n]*Name Table:[^\n]*IDs: 1\n[^\n]*Entry: ID: 0x000001"
       "one manifest resource, type 24 id 1")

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

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${EXE} is not as it should be:\n  ${text}")
endif()
message(STATUS "${EXE}: ${FORMAT}, ${MAGIC} console program, imports ${imports}, asInvoker manifest")
