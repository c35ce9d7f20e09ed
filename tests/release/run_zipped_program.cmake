# Runs salam.exe as the release zip holds it, the bytes a user gets:
#   cmake -DZIP=... -DPACKAGE=... -DDIR=<a directory that programs can run from>
#         -DEMULATOR=... -P run_zipped_program.cmake
# Given 42, it must write exactly its greeting, with a CRLF line end, and end
# with status 0.
cmake_minimum_required(VERSION 3.18)
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${ZIP} WORKING_DIRECTORY ${DIR}
                COMMAND_ERROR_IS_FATAL ANY)
file(WRITE ${DIR}/input.txt "42\n")

# Into a file: execute_process would drop the CR of a CRLF from a variable.
execute_process(COMMAND ${EMULATOR} ${DIR}/${PACKAGE}/salam.exe INPUT_FILE ${DIR}/input.txt
                OUTPUT_FILE ${DIR}/output.txt RESULT_VARIABLE status)
file(READ ${DIR}/output.txt bytes HEX)
string(HEX "Salam dunya\r\n" expected)
if(NOT status STREQUAL "0" OR NOT bytes STREQUAL expected)
  message(FATAL_ERROR "salam.exe from ${ZIP}: status ${status}, output bytes ${bytes}, "
                      "expected ${expected}")
endif()
message(STATUS "salam.exe from ${ZIP} greets and ends with status 0")
file(REMOVE_RECURSE ${DIR})
