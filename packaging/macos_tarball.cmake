# The macOS tarball: one program for both kinds of Mac, its manual page, the
# README, the copyright of what the program holds and the licences of the
# libraries linked into it, side by side in one folder.
#
# The macos preset joins its own (arm64) program with the macos-x86_64
# preset's into a universal one; without DZ_MACOS_UNIVERSAL_WITH the tarball
# holds this build's architecture alone.

set(DZ_MACOS_UNIVERSAL_WITH "" CACHE FILEPATH
    "The other architecture's program, joined with this build's into the tarball's (empty: this build's alone)")

if(DZ_MACOS_UNIVERSAL_WITH)
  find_program(DZ_LIPO NAMES llvm-lipo-14 lipo REQUIRED)
  set(_program ${CMAKE_CURRENT_BINARY_DIR}/universal/dazezar-uzazudovorod)
  add_custom_command(
    OUTPUT ${_program}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/universal
    COMMAND ${DZ_LIPO} -create $<TARGET_FILE:dazezar-uzazudovorod> ${DZ_MACOS_UNIVERSAL_WITH}
            -output ${_program}
    # CPack strips what install(TARGETS) installs, not this file.
    COMMAND ${CMAKE_STRIP} ${_program}
    DEPENDS dazezar-uzazudovorod ${DZ_MACOS_UNIVERSAL_WITH}
    COMMENT "Joining the arm64 and x86_64 programs into a universal one"
    VERBATIM)
  add_custom_target(universal_program ALL DEPENDS ${_program})
  install(PROGRAMS ${_program} DESTINATION .)
  set(_file_suffix macos)
else()
  install(TARGETS dazezar-uzazudovorod RUNTIME DESTINATION .)
  set(_file_suffix macos-${CMAKE_SYSTEM_PROCESSOR})
endif()

configure_file(dazezar-uzazudovorod.1.in dazezar-uzazudovorod.1 @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dazezar-uzazudovorod.1 ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION .)
install(FILES copyright-macos.txt DESTINATION . RENAME COPYRIGHT.txt)
install(FILES completion.bash DESTINATION completion RENAME dazezar-uzazudovorod.bash)
install(FILES completion.zsh DESTINATION completion RENAME _dazezar-uzazudovorod)
if(DZ_MACOS_DEPS)
  set(_licenses ${DZ_MACOS_DEPS}/${DZ_MACOS_ARCH}/share/licenses)
  install(FILES ${_licenses}/openssl/LICENSE.txt DESTINATION licenses RENAME OpenSSL-LICENSE.txt)
  install(FILES ${_licenses}/curl/COPYING DESTINATION licenses RENAME curl-COPYING.txt)
  install(FILES ${_licenses}/zlib/LICENSE DESTINATION licenses RENAME zlib-LICENSE.txt)
endif()

set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME dazezar-uzazudovorod)
set(CPACK_PACKAGE_VERSION ${DZ_VERSION})
set(CPACK_PACKAGE_FILE_NAME dazezar-uzazudovorod-${DZ_VERSION}-${_file_suffix})
# LLVM's strip signs the arm64 program again after stripping it, which an
# Apple silicon Mac needs to run it (tests/package/macos_tarball_test.sh
# checks that).
set(CPACK_STRIP_FILES ON)
include(CPack)
