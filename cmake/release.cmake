# What a user gets: the install layout, and on 32-bit Windows the archive
# built by the release_zip target (cmake/release_zip.cmake).
if(WIN32)
  # The oldest Windows whose system DLLs have every function the program
  # imports (GetTickCount64 came with Vista). The PE header says so, and so
  # does the readme; a release check holds both to the imports.
  set(windows_minimum_name "Windows Vista")
  set(windows_minimum_major 6)
  set(windows_minimum_minor 0)
  target_link_options(salam PRIVATE
    -Wl,--major-os-version,${windows_minimum_major},--minor-os-version,${windows_minimum_minor}
    -Wl,--major-subsystem-version,${windows_minimum_major}
    -Wl,--minor-subsystem-version,${windows_minimum_minor})

  # One folder, for a person on Windows: text with CRLF line ends.
  configure_file(release/README.txt.in README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)

  # The notices of what the link put into the program, from its map.
  set(notices ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt)
  add_custom_command(OUTPUT ${notices} ${CMAKE_BINARY_DIR}/third-party-components.txt
    COMMAND ${CMAKE_COMMAND} -DMAP=${CMAKE_BINARY_DIR}/src/salam.map -DBUILD_DIR=${CMAKE_BINARY_DIR}
            -DOUTPUT=${notices} -DCOMPONENTS=${CMAKE_BINARY_DIR}/third-party-components.txt
            -P ${CMAKE_CURRENT_LIST_DIR}/third_party_notices.cmake
    DEPENDS salam ${CMAKE_CURRENT_LIST_DIR}/third_party_notices.cmake
            ${CMAKE_CURRENT_LIST_DIR}/table_row.cmake
    COMMENT "Writing the notices of the libraries linked into salam.exe"
    VERBATIM)
  add_custom_target(third_party_notices ALL DEPENDS ${notices})

  install(TARGETS salam RUNTIME DESTINATION .)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_BINARY_DIR}/LICENSE.txt ${notices}
          DESTINATION .)
else()
  include(GNUInstallDirs)
  install(TARGETS salam)
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The README's links lead into docs/, which goes beside it.
  install(DIRECTORY docs DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(package salam-${PROJECT_VERSION}-win32)
  add_custom_target(release_zip
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DPACKAGE=${package}
            -DVERSION=${PROJECT_VERSION} -P ${CMAKE_CURRENT_LIST_DIR}/release_zip.cmake
    DEPENDS salam third_party_notices
    COMMENT "Packing ${package}.zip"
    VERBATIM)
endif()

# The released file as a user gets it, and on 32-bit Windows that building
# it twice gives the same bytes. Checks labelled packaging need the host's
# tools; the others run where the program's tests run.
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
                   -P ${PROJECT_SOURCE_DIR}/tests/release/inspect_release.cmake)
  set_tests_properties(salam_release_file PROPERTIES LABELS release)

  # The header and the imports against the Windows the readme names; and,
  # against a readme that names an older one, the check must fail, by name.
  set(minimum_check ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:salam> -DOBJDUMP=${CMAKE_OBJDUMP}
      -DCC=${CMAKE_C_COMPILER})
  add_test(NAME release_needs_the_windows_it_names
           COMMAND ${minimum_check} -DREADME=${CMAKE_BINARY_DIR}/README.txt
                   -P ${PROJECT_SOURCE_DIR}/tests/release/windows_minimum.cmake)
  add_test(NAME release_minimum_check_names_what_xp_lacks
           COMMAND ${minimum_check} -DREADME=${PROJECT_SOURCE_DIR}/tests/release/needs-xp.txt
                   -P ${PROJECT_SOURCE_DIR}/tests/release/windows_minimum.cmake)
  set_tests_properties(release_needs_the_windows_it_names release_minimum_check_names_what_xp_lacks
                       PROPERTIES LABELS "release;packaging")
  set_tests_properties(release_minimum_check_names_what_xp_lacks PROPERTIES
    PASS_REGULAR_EXPRESSION "GetTickCount64, which Windows XP lacks")

  # A library that no notice covers stops the release.
  add_test(NAME release_notices_refuse_an_unknown_library
           COMMAND ${CMAKE_COMMAND} -DMAP=${PROJECT_SOURCE_DIR}/tests/release/unknown-library.map
                   -DBUILD_DIR=${CMAKE_BINARY_DIR} -DOUTPUT=${CMAKE_BINARY_DIR}/unknown-notices.txt
                   -DCOMPONENTS=${CMAKE_BINARY_DIR}/unknown-components.txt
                   -P ${CMAKE_CURRENT_LIST_DIR}/third_party_notices.cmake)
  set_tests_properties(release_notices_refuse_an_unknown_library PROPERTIES LABELS "release;packaging"
    PASS_REGULAR_EXPRESSION "no notice covers:[ \n]+libz\\.a \\(")

  if(TARGET release_zip)
    add_test(NAME release_is_reproducible
             COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                     -DSCRATCH=${CMAKE_BINARY_DIR}/reproduce -DGENERATOR=${CMAKE_GENERATOR}
                     -DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE} -DPACKAGE=${package}
                     -P ${PROJECT_SOURCE_DIR}/tests/release/reproducible_release.cmake)
    set_tests_properties(release_is_reproducible PROPERTIES LABELS "release;packaging")

    add_test(NAME release_signs_when_given_a_key
             COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DPACKAGE=${package}
                     -DVERSION=${PROJECT_VERSION}
                     -P ${PROJECT_SOURCE_DIR}/tests/release/signed_release.cmake)
    set_tests_properties(release_signs_when_given_a_key PROPERTIES LABELS "release;packaging")

    # Where the program's own tests run, the zip's program runs too.
    if(SALAM_BEHAVIOUR_TESTS)
      add_test(NAME release_zip_program_greets
               COMMAND ${CMAKE_COMMAND} -DZIP=${CMAKE_BINARY_DIR}/${package}.zip -DPACKAGE=${package}
                       -DDIR=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/from-zip
                       "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
                       -P ${PROJECT_SOURCE_DIR}/tests/release/run_zipped_program.cmake)
      set_tests_properties(release_zip_program_greets PROPERTIES LABELS release)
    endif()
  endif()
endif()
