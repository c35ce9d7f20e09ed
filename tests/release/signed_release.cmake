# Signs the release with a throwaway key and a self-signed certificate, twice,
# checks the signature with osslsigncode, and that both signed programs are
# the same bytes:
#   cmake -DBUILD_DIR=... -DPACKAGE=... -DVERSION=... -P signed_release.cmake
cmake_minimum_required(VERSION 3.18)
set(scratch ${BUILD_DIR}/signing-test)
file(REMOVE_RECURSE ${scratch})
file(MAKE_DIRECTORY ${scratch})
execute_process(COMMAND openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=salam test"
                        -keyout ${scratch}/key.pem -out ${scratch}/cert.pem
                OUTPUT_QUIET ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
set(ENV{SALAM_SIGNING_KEY} ${scratch}/key.pem)
set(ENV{SALAM_SIGNING_CERT} ${scratch}/cert.pem)

foreach(build first second)
  execute_process(COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${BUILD_DIR} -DPACKAGE=${PACKAGE}
                          -DVERSION=${VERSION} -DOUTPUT_DIR=${scratch}/${build}
                          -P ${CMAKE_CURRENT_LIST_DIR}/../../cmake/release_zip.cmake
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND osslsigncode verify -CAfile ${scratch}/cert.pem
                          -in ${scratch}/${build}/release-stage/${PACKAGE}/salam.exe
                  OUTPUT_VARIABLE verdict ERROR_VARIABLE verdict RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT verdict MATCHES "Signature verification: ok")
    message(FATAL_ERROR "The signed salam.exe does not verify:\n${verdict}")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
                        ${scratch}/first/release-stage/${PACKAGE}/salam.exe
                        ${scratch}/second/release-stage/${PACKAGE}/salam.exe
                RESULT_VARIABLE different)
if(different)
  message(FATAL_ERROR "Two signings with the same key and time gave different bytes")
endif()
file(SHA256 ${scratch}/first/${PACKAGE}.zip hash)
message(STATUS "signed, verified, and the same bytes twice (zip ${hash})")
file(REMOVE_RECURSE ${scratch})
