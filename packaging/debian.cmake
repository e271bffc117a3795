# The Debian package: program, manual page, shell completion and documentation
# under /usr.

include(GNUInstallDirs)

set(PACKAGE_MAINTAINER "dazezar-uzazudovorod developers <maintainers@dazezar-uzazudovorod.invalid>"
    CACHE STRING "Maintainer field of the Debian package (name <address>)")

# Debian wants manual pages and changelogs compressed, without a time stamp in
# the gzip header so that the package builds the same every time.
function(dz_gzip source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND gzip -9 -n -c ${source} > ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${output}"
    VERBATIM)
endfunction()

configure_file(dazezar-uzazudovorod.1.in dazezar-uzazudovorod.1 @ONLY)
set(_man ${CMAKE_CURRENT_BINARY_DIR}/dazezar-uzazudovorod.1.gz)
set(_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
dz_gzip(${CMAKE_CURRENT_BINARY_DIR}/dazezar-uzazudovorod.1 ${_man})
dz_gzip(${CMAKE_CURRENT_SOURCE_DIR}/changelog ${_changelog})
add_custom_target(packaging_docs ALL DEPENDS ${_man} ${_changelog})

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS dazezar-uzazudovorod RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES completion.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME dazezar-uzazudovorod)
install(FILES completion.zsh DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
        RENAME _dazezar-uzazudovorod)
# The template unit for running one device as a system service.
install(FILES dazezar-uzazudovorod@.service DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/README.md copyright ${_changelog}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dazezar-uzazudovorod)
set(CPACK_PACKAGE_VERSION ${DZ_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS adb)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS libimobiledevice-utils)
file(READ description.txt CPACK_DEBIAN_PACKAGE_DESCRIPTION)
string(STRIP "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}" CPACK_DEBIAN_PACKAGE_DESCRIPTION)
include(CPack)
