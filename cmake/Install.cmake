# Installation under the prefix (GNUInstallDirs), the manuals, and the Debian package.
include(GNUInstallDirs)

set(KELDOR_PROGRAMS keldor-cli)
if(TARGET keldor)
  list(APPEND KELDOR_PROGRAMS keldor)
endif()
install(TARGETS ${KELDOR_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${PROJECT_SOURCE_DIR}/res/samples/damaged-sample.zip
        DESTINATION ${CMAKE_INSTALL_DATADIR}/keldor/samples)
install(FILES ${PROJECT_SOURCE_DIR}/docs/user-guide.html DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/keldor)
# The guide's pictures sit beside it, as its links expect.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/screenshots DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/keldor
        FILES_MATCHING PATTERN "*.png")
install(FILES ${PROJECT_SOURCE_DIR}/res/linux/keldor.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/res/linux/io.trevanne.keldor.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/res/icons/keldor.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/res/icons/keldor-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME keldor.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/res/linux/keldor-cli.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME keldor-cli)

# The licence, and Debian's copyright file (which the package needs at this very path).
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/res/linux/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/keldor)

# Manual pages come from the programs' own --help and --version, so they never drift; keldor-cli's
# commands and their options are read from each COMMAND --help. They are installed compressed,
# as man expects; -n keeps the time out of the .gz so rebuilds give the same bytes.
find_program(HELP2MAN help2man)
find_program(GZIP gzip)
if(HELP2MAN AND GZIP)
  set(KELDOR_MANUALS)
  foreach(program ${KELDOR_PROGRAMS})
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    set(includes --include=${PROJECT_SOURCE_DIR}/res/linux/${program}.h2m)
    set(depends ${program} ${PROJECT_SOURCE_DIR}/res/linux/${program}.h2m)
    if(program STREQUAL "keldor-cli")
      set(commands ${CMAKE_BINARY_DIR}/man/keldor-cli-commands.h2m)
      add_custom_command(OUTPUT ${commands}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
        COMMAND bash ${PROJECT_SOURCE_DIR}/res/linux/keldor-cli-commands.sh $<TARGET_FILE:keldor-cli> ${commands}
        DEPENDS keldor-cli ${PROJECT_SOURCE_DIR}/res/linux/keldor-cli-commands.sh
        COMMENT "Reading the commands of keldor-cli for its manual page")
      list(PREPEND includes --include=${commands})
      list(APPEND depends ${commands})
    endif()
    add_custom_command(OUTPUT ${page} ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen COLUMNS=9999
              ${HELP2MAN} --no-info --no-discard-stderr --section=1 ${includes}
              --output=${page} $<TARGET_FILE:${program}>
      COMMAND ${GZIP} -9 -n -f -k ${page}
      DEPENDS ${depends}
      COMMENT "Writing the manual page of ${program}")
    list(APPEND KELDOR_MANUALS ${page}.gz)
  endforeach()
  add_custom_target(manuals ALL DEPENDS ${KELDOR_MANUALS})
  install(FILES ${KELDOR_MANUALS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man or gzip not found: no manual pages")
endif()

set(CPACK_PACKAGE_NAME keldor)
set(CPACK_PACKAGE_VENDOR "Trevanne")
set(CPACK_PACKAGE_CONTACT "Trevanne <keldor@trevanne.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "open, test, extract and repair damaged ZIP archives")
set(CPACK_PACKAGE_DESCRIPTION
    "Keldor lists the entries of a ZIP archive even when its end records or central directory are broken, and
repairs it into a new, well-formed archive with a report of what was corrupt or lost.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.trevanne.example/")
set(CPACK_PACKAGE_INSTALL_DIRECTORY keldor)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)

# The staged install and the package, checked as part of the tests (not in sanitizer builds,
# whose programs are not what anyone installs).
if(BUILD_TESTING AND NOT KELDOR_SANITIZE)
  add_test(NAME InstallTreeAndPackage
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install/check-install.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(InstallTreeAndPackage PROPERTIES TIMEOUT 600)
endif()
