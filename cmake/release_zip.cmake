# cmake -DBUILD_DIR=<build> -DPACKAGE=<name> -DVERSION=<x.y.z> [-DOUTPUT_DIR=<dir>]
#       -P release_zip.cmake
# Installs the build, stripped, into a folder named PACKAGE, signs the
# program when a key is given, adds the bill of materials, and packs it all
# as PACKAGE.zip, with a SHA-256 file beside it, in OUTPUT_DIR (BUILD_DIR
# unless given). One fixed time
# (SOURCE_DATE_EPOCH when set) goes into the stripped header, the signature,
# the bill of materials and every entry, and entries go in a fixed order, so
# the same sources (and key) give the same bytes.
#
# Signing: SALAM_SIGNING_KEY and SALAM_SIGNING_CERT in the environment name
# a PEM private key and its certificate (chain); neither is ever kept in the
# tree. Without them the program is left unsigned.
cmake_minimum_required(VERSION 3.18)
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} 315619200)  # 1980-01-02: valid in a zip's local time anywhere
endif()

# strip writes the current time into the header it rewrites, unless
# SOURCE_DATE_EPOCH gives another.
if(NOT DEFINED OUTPUT_DIR)
  set(OUTPUT_DIR ${BUILD_DIR})
endif()
set(stage ${OUTPUT_DIR}/release-stage)
set(folder ${stage}/${PACKAGE})
file(REMOVE_RECURSE ${stage})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${folder} --strip
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

if(DEFINED ENV{SALAM_SIGNING_KEY} OR DEFINED ENV{SALAM_SIGNING_CERT})
  if(NOT DEFINED ENV{SALAM_SIGNING_KEY} OR NOT DEFINED ENV{SALAM_SIGNING_CERT})
    message(FATAL_ERROR "Signing needs both SALAM_SIGNING_KEY and SALAM_SIGNING_CERT")
  endif()
  # Authenticode, with the signing time fixed like every other time here.
  execute_process(COMMAND osslsigncode sign -key $ENV{SALAM_SIGNING_KEY}
                          -certs $ENV{SALAM_SIGNING_CERT} -h sha256 -n salam
                          -time $ENV{SOURCE_DATE_EPOCH}
                          -in ${folder}/salam.exe -out ${folder}/salam-signed.exe
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(RENAME ${folder}/salam-signed.exe ${folder}/salam.exe)
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -DEXE=${folder}/salam.exe -DVERSION=${VERSION}
                        -DCOMPONENTS=${BUILD_DIR}/third-party-components.txt
                        -DOUTPUT=${folder}/salam-${VERSION}.spdx.json
                        -P ${CMAKE_CURRENT_LIST_DIR}/spdx_document.cmake
                COMMAND_ERROR_IS_FATAL ANY)

file(GLOB_RECURSE files RELATIVE ${stage} ${stage}/*)
list(SORT files)
execute_process(COMMAND touch -d @$ENV{SOURCE_DATE_EPOCH} ${files} WORKING_DIRECTORY ${stage}
                COMMAND_ERROR_IS_FATAL ANY)
set(zip ${OUTPUT_DIR}/${PACKAGE}.zip)
file(REMOVE ${zip})
# Entries keep only the DOS time, which is local time: pin the zone too.
# (cmake -E tar cannot: it stores each file's access and change times.)
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC zip -q -X -D ${zip} ${files}
                WORKING_DIRECTORY ${stage} COMMAND_ERROR_IS_FATAL ANY)

file(SHA256 ${zip} hash)
file(WRITE ${zip}.sha256 "${hash}  ${PACKAGE}.zip\n")
message(STATUS "${zip}: ${hash}")
