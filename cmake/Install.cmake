# What `cmake --install` puts where, and the Debian package that CPack builds from it
# (scripts/package). Included at the end of the top-level CMakeLists, once every program
# target exists.
include(GNUInstallDirs)
# CPack installs from a finished build (scripts/package builds first); the package test
# must not start a build of its own.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(FARMPILOT_INSTALL_PROGRAMS farmpilot-cli)
if(TARGET farmpilot)
  list(APPEND FARMPILOT_INSTALL_PROGRAMS farmpilot)
endif()
get_target_property(minersim_type minersim TYPE)
if(minersim_type STREQUAL "EXECUTABLE")
  list(APPEND FARMPILOT_INSTALL_PROGRAMS minersim)
endif()
install(TARGETS ${FARMPILOT_INSTALL_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages: written in roff; the build stamps the version in and compresses them.
find_program(GZIP_PROGRAM gzip)
set(FARMPILOT_MANUAL_PAGES farmpilot farmpilot-cli minersim)
set(manual_outputs)
foreach(page ${FARMPILOT_MANUAL_PAGES})
  set(FARMPILOT_VERSION ${PROJECT_VERSION})
  configure_file(${PROJECT_SOURCE_DIR}/doc/${page}.1 ${CMAKE_BINARY_DIR}/doc/${page}.1 @ONLY)
  if(GZIP_PROGRAM)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/${page}.1.gz
                       COMMAND ${GZIP_PROGRAM} -9nfk ${CMAKE_BINARY_DIR}/doc/${page}.1
                       DEPENDS ${CMAKE_BINARY_DIR}/doc/${page}.1
                       COMMENT "Compressing the manual page ${page}.1")
    list(APPEND manual_outputs ${CMAKE_BINARY_DIR}/doc/${page}.1.gz)
  else()
    list(APPEND manual_outputs ${CMAKE_BINARY_DIR}/doc/${page}.1)
  endif()
endforeach()
add_custom_target(manual_pages ALL DEPENDS ${manual_outputs})
install(FILES ${manual_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(TARGET farmpilot)
  install(FILES ${PROJECT_SOURCE_DIR}/dist/farmpilot.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/dist/farmpilot.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/dist/farmpilot-cli.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME farmpilot-cli)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME farmpilot)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "FarmPilot maintainers <farmpilot@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Find, watch and manage the miners of a cryptocurrency mining farm")
set(CPACK_PACKAGE_DESCRIPTION
    "FarmPilot scans a mining farm's network segments, shows the fleet in one list, judges each miner against its model's hash-rate floor and runs bulk operations on the miners. It comes as a Qt 6 desktop program, a command-line front end and a miner simulator for tests and demos.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
