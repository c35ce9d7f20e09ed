# Builds the release twice, from two copies of the sources in directories of
# different names and at different times, and fails unless the stripped
# executable and the archive come out byte for byte the same.
#   cmake -DSOURCE_DIR=... -DSCRATCH=... -DGENERATOR=... -DTOOLCHAIN=... -DPACKAGE=...
#         -P reproducible_release.cmake
file(REMOVE_RECURSE ${SCRATCH})
set(outputs "")
foreach(copy first second-copy-with-a-longer-name)
  set(source ${SCRATCH}/${copy}/source)
  set(build ${SCRATCH}/${copy}/build-${copy})
  file(MAKE_DIRECTORY ${source})
  file(COPY ${SOURCE_DIR}/CMakeLists.txt ${SOURCE_DIR}/LICENSE ${SOURCE_DIR}/README.md
            ${SOURCE_DIR}/cmake ${SOURCE_DIR}/release ${SOURCE_DIR}/src
       DESTINATION ${source})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${source} -B ${build} -G ${GENERATOR}
                          --toolchain ${TOOLCHAIN} -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=SALAM_SIGNING_KEY --unset=SALAM_SIGNING_CERT
                          ${CMAKE_COMMAND} --build ${build} --target release_zip
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND outputs ${build})
  execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 2)  # a later second on every clock
endforeach()

list(GET outputs 0 first)
list(GET outputs 1 second)
foreach(file release-stage/${PACKAGE}/salam.exe ${PACKAGE}.zip ${PACKAGE}.zip.sha256)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${first}/${file} ${second}/${file}
                  RESULT_VARIABLE different)
  if(different)
    message(FATAL_ERROR "${file} differs between two builds of the same sources")
  endif()
  file(SHA256 ${first}/${file} hash)
  message(STATUS "${file}: the same in both builds (${hash})")
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
