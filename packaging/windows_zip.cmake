# The Windows zip: the program, the README, our copyright and the licences of
# the libraries linked into the program, side by side in one folder.

install(TARGETS dazezar-uzazudovorod RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
install(FILES copyright DESTINATION . RENAME COPYRIGHT.txt)
install(FILES ${DZ_MINGW_DEPS}/share/licenses/openssl/LICENSE.txt DESTINATION licenses
        RENAME OpenSSL-LICENSE.txt)
install(FILES ${DZ_MINGW_DEPS}/share/licenses/curl/COPYING DESTINATION licenses
        RENAME curl-COPYING.txt)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME dazezar-uzazudovorod)
set(CPACK_PACKAGE_VERSION ${DZ_VERSION})
set(CPACK_PACKAGE_FILE_NAME dazezar-uzazudovorod-${DZ_VERSION}-win64)
set(CPACK_STRIP_FILES ON)
include(CPack)
