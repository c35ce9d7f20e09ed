# cmake -DBUILD_DIR=<build> -DPACKAGE=<name> -P release_zip.cmake
# Installs the build, stripped, into a folder named PACKAGE and packs it as
# BUILD_DIR/PACKAGE.zip, with a SHA-256 file beside it. One fixed time
# (SOURCE_DATE_EPOCH when set) goes into the stripped header and every entry,
# and entries go in a fixed order, so the same sources give the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} 315619200)  # 1980-01-02: valid in a zip's local time anywhere
endif()

# strip writes the current time into the header it rewrites, unless
# SOURCE_DATE_EPOCH gives another.
set(stage ${BUILD_DIR}/release-stage)
file(REMOVE_RECURSE ${stage})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${stage}/${PACKAGE} --strip
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

file(GLOB_RECURSE files RELATIVE ${stage} ${stage}/*)
list(SORT files)
execute_process(COMMAND touch -d @$ENV{SOURCE_DATE_EPOCH} ${files} WORKING_DIRECTORY ${stage}
                COMMAND_ERROR_IS_FATAL ANY)
set(zip ${BUILD_DIR}/${PACKAGE}.zip)
file(REMOVE ${zip})
# Entries keep only the DOS time, which is local time: pin the zone too.
# (cmake -E tar cannot: it stores each file's access and change times.)
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC zip -q -X -D ${zip} ${files}
                WORKING_DIRECTORY ${stage} COMMAND_ERROR_IS_FATAL ANY)

file(SHA256 ${zip} hash)
file(WRITE ${zip}.sha256 "${hash}  ${PACKAGE}.zip\n")
message(STATUS "${zip}: ${hash}")
