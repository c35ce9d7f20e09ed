# What a user gets: the install layout, and on 32-bit Windows the archive
# built by the release_zip target (cmake/release_zip.cmake).
if(WIN32)
  # One folder: the program and its README side by side.
  install(TARGETS salam RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
else()
  include(GNUInstallDirs)
  install(TARGETS salam)
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(package salam-${PROJECT_VERSION}-win32)
  add_custom_target(release_zip
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DPACKAGE=${package}
            -P ${CMAKE_CURRENT_LIST_DIR}/release_zip.cmake
    DEPENDS salam
    COMMENT "Packing ${package}.zip"
    VERBATIM)
endif()

# The released file as a user gets it, and on 32-bit Windows that building
# it twice gives the same bytes.
if(BUILD_TESTING AND WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(pe_format pei-i386)
    set(pe_magic PE32)
  else()
    set(pe_format pei-x86-64)
    set(pe_magic PE32+)
  endif()
  add_test(NAME salam_release_file
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DOBJDUMP=${CMAKE_OBJDUMP}
                   -DFORMAT=${pe_format} -DMAGIC=${pe_magic} -DVERSION=${PROJECT_VERSION}
                   -P ${PROJECT_SOURCE_DIR}/tests/inspect_release.cmake)
  set_tests_properties(salam_release_file PROPERTIES LABELS release)

  if(TARGET release_zip)
    add_test(NAME release_is_reproducible
             COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                     -DSCRATCH=${CMAKE_BINARY_DIR}/reproduce -DGENERATOR=${CMAKE_GENERATOR}
                     -DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE} -DPACKAGE=${package}
                     -P ${PROJECT_SOURCE_DIR}/tests/reproducible_release.cmake)
    set_tests_properties(release_is_reproducible PROPERTIES LABELS "release;reproducible")
  endif()
endif()
