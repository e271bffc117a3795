# The Windows zip: the program, the README, the copyright of what the program
# holds and the licences of the libraries linked into it, side by side in one
# folder.

install(TARGETS dazezar-uzazudovorod RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
install(FILES copyright-windows.txt DESTINATION . RENAME COPYRIGHT.txt)
install(FILES ${DZ_MINGW_DEPS}/share/licenses/openssl/LICENSE.txt DESTINATION licenses
        RENAME OpenSSL-LICENSE.txt)
install(FILES ${DZ_MINGW_DEPS}/share/licenses/curl/COPYING DESTINATION licenses
        RENAME curl-COPYING.txt)
# zlib, MinGW-w64's runtime and winpthreads come from Debian's MinGW-w64
# packages, whose copyright files hold their licences.
set(DZ_MINGW_ZLIB_COPYRIGHT /usr/share/doc/libz-mingw-w64/copyright CACHE FILEPATH
    "Licence of the MinGW-w64 build of zlib linked into the program")
set(DZ_MINGW_RUNTIME_COPYRIGHT /usr/share/doc/mingw-w64-x86-64-dev/copyright CACHE FILEPATH
    "Licences of MinGW-w64's runtime and winpthreads, linked into the program")
foreach(_file ${DZ_MINGW_ZLIB_COPYRIGHT} ${DZ_MINGW_RUNTIME_COPYRIGHT})
  if(NOT EXISTS ${_file})
    message(FATAL_ERROR "${_file} is missing: the zip ships it (run ./setup.sh --windows)")
  endif()
endforeach()
install(FILES ${DZ_MINGW_ZLIB_COPYRIGHT} DESTINATION licenses RENAME zlib-copyright.txt)
install(FILES ${DZ_MINGW_RUNTIME_COPYRIGHT} DESTINATION licenses RENAME MinGW-w64-copyright.txt)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME dazezar-uzazudovorod)
set(CPACK_PACKAGE_VERSION ${DZ_VERSION})
set(CPACK_PACKAGE_FILE_NAME dazezar-uzazudovorod-${DZ_VERSION}-win64)
set(CPACK_STRIP_FILES ON)
include(CPack)
