# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 and runs what it
# builds (tests, try_run) under Wine through wine-run.sh. The libraries come
# from windows/build-deps.sh's prefix; setup.sh --windows makes it.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=windows/mingw-w64.cmake [-DDZ_MINGW_DEPS=<prefix>] ...

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_dz_triplet x86_64-w64-mingw32)
# The -posix flavour: std::thread, std::mutex and friends need winpthreads,
# which the unsuffixed (win32 threads) compilers lack.
set(CMAKE_C_COMPILER ${_dz_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_dz_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_dz_triplet}-windres)

# Where build-deps.sh put OpenSSL, libcurl, GoogleTest and GoogleMock.
if(NOT DZ_MINGW_DEPS)
  if(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(DZ_MINGW_DEPS "$ENV{XDG_CACHE_HOME}/dazezar-uzazudovorod/mingw-w64")
  else()
    set(DZ_MINGW_DEPS "$ENV{HOME}/.cache/dazezar-uzazudovorod/mingw-w64")
  endif()
endif()
set(DZ_MINGW_DEPS "${DZ_MINGW_DEPS}" CACHE PATH "Prefix of the Windows libraries built by windows/build-deps.sh")

# The compilers and the prefix come from ./setup.sh --windows; say so rather than
# fail at the compiler check. build-deps.sh sets DZ_MINGW_DEPS_BUILDING while it
# fills the prefix (its stamp comes last), which then needs only the compilers.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/require_cross_toolchain.cmake)
set(_dz_prefix_files)
if(NOT DZ_MINGW_DEPS_BUILDING)
  set(_dz_prefix_files
    ${DZ_MINGW_DEPS}/build-deps.stamp ${DZ_MINGW_DEPS}/lib/libcrypto.a ${DZ_MINGW_DEPS}/lib/libssl.a
    ${DZ_MINGW_DEPS}/lib/libcurl.a ${DZ_MINGW_DEPS}/lib/libgtest.a /usr/${_dz_triplet}/lib/libz.a)
endif()
dz_require_cross_toolchain(SETUP "./setup.sh --windows"
  PROGRAMS ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER} ${CMAKE_RC_COMPILER}
  FILES ${_dz_prefix_files})

# Boost is used from the host's headers (Asio and Beast are header-only; JSON
# and URL are compiled from their src.hpp). This folder also holds glibc's
# headers: put none of it before MinGW's own (-I, -isystem) or <cstdio> gets
# Linux's. Show only its boost/ (a folder holding a link to it), or add it
# last: "SHELL:-idirafter ${DZ_HOST_BOOST_INCLUDE}".
set(DZ_HOST_BOOST_INCLUDE /usr/include CACHE PATH "Folder holding the host's boost/ headers")

# try_compile projects read this file again without the cache: pass both on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DZ_MINGW_DEPS DZ_HOST_BOOST_INCLUDE)

# Libraries, headers and packages only from the prefix and MinGW's own tree,
# never the host's; programs (code generators, test tools) always the host's.
set(CMAKE_FIND_ROOT_PATH "${DZ_MINGW_DEPS}" /usr/${_dz_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config too sees only the prefix's and MinGW's .pc files, not the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${DZ_MINGW_DEPS}/lib/pkgconfig:/usr/${_dz_triplet}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# One .exe that needs no DLL but Windows' own: libstdc++, libgcc,
# winpthreads, zlib, OpenSSL and libcurl all linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_USER_MAKE_RULES_OVERRIDE "${CMAKE_CURRENT_LIST_DIR}/mingw-w64-static.cmake")
set(OPENSSL_USE_STATIC_LIBS ON)
# A static libcurl needs CURL_STATICLIB defined wherever curl/curl.h is
# included, and its dependencies linked (OpenSSL, zlib, Windows' ws2_32,
# crypt32, bcrypt...). The consuming CMakeLists sees to that: libcurl.pc
# (pkg_check_modules) carries both, FindCURL's CURL::libcurl neither.

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
