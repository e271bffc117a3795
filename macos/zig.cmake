# Cross-compiles for macOS with Zig, for one architecture (DZ_MACOS_ARCH:
# arm64 or x86_64); the universal program joins the two builds' programs.
# The compilers and libraries come from macos/build-deps.sh's prefix;
# setup.sh --macos makes it. Nothing built here runs on this machine.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=macos/zig.cmake -DDZ_MACOS_ARCH=arm64 [-DDZ_MACOS_DEPS=<prefix>] ...

set(CMAKE_SYSTEM_NAME Darwin)
if(NOT DZ_MACOS_ARCH MATCHES "^(arm64|x86_64)$")
  message(FATAL_ERROR " DZ_MACOS_ARCH must be arm64 or x86_64, not \"${DZ_MACOS_ARCH}\".")
endif()
set(CMAKE_SYSTEM_PROCESSOR ${DZ_MACOS_ARCH})

# Where build-deps.sh put Zig's compilers and each architecture's libraries.
if(NOT DZ_MACOS_DEPS)
  if(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(DZ_MACOS_DEPS "$ENV{XDG_CACHE_HOME}/dazezar-uzazudovorod/macos")
  else()
    set(DZ_MACOS_DEPS "$ENV{HOME}/.cache/dazezar-uzazudovorod/macos")
  endif()
endif()
set(DZ_MACOS_DEPS "${DZ_MACOS_DEPS}" CACHE PATH "Prefix of the macOS tool chain and libraries built by macos/build-deps.sh")
set(DZ_MACOS_ARCH "${DZ_MACOS_ARCH}" CACHE STRING "Architecture of this macOS build: arm64 or x86_64")
set(_dz_prefix ${DZ_MACOS_DEPS}/${DZ_MACOS_ARCH})

# Zig run through programs named like clang (see build-deps.sh), so that
# ccache and CMake treat it as such.
set(CMAKE_C_COMPILER ${DZ_MACOS_DEPS}/bin/${DZ_MACOS_ARCH}-macos-clang)
set(CMAKE_CXX_COMPILER ${DZ_MACOS_DEPS}/bin/${DZ_MACOS_ARCH}-macos-clang++)
# LLVM's tools read and write Mach-O files whatever the host.
set(CMAKE_AR llvm-ar-14 CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib-14 CACHE FILEPATH "")
set(CMAKE_STRIP llvm-strip-14 CACHE FILEPATH "")
set(CMAKE_INSTALL_NAME_TOOL llvm-install-name-tool-14 CACHE FILEPATH "")
set(DZ_LIPO llvm-lipo-14 CACHE FILEPATH "Tool that joins the architectures' programs into one")

# The compilers and the prefix come from ./setup.sh --macos; say so rather than
# fail at the compiler check. build-deps.sh sets DZ_MACOS_DEPS_BUILDING while it
# fills the prefix (its stamp comes last), which then needs only the compilers.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/require_cross_toolchain.cmake)
set(_dz_prefix_files)
if(NOT DZ_MACOS_DEPS_BUILDING)
  set(_dz_prefix_files
    ${DZ_MACOS_DEPS}/build-deps.stamp ${_dz_prefix}/lib/libcrypto.a ${_dz_prefix}/lib/libssl.a
    ${_dz_prefix}/lib/libcurl.a ${_dz_prefix}/lib/libz.a ${_dz_prefix}/lib/libgtest.a)
endif()
dz_require_cross_toolchain(SETUP "./setup.sh --macos"
  PROGRAMS ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER} ${CMAKE_AR} ${DZ_LIPO}
  FILES ${_dz_prefix_files})

# Boost from the host's headers, as for Windows (cmake/host_boost.cmake).
set(DZ_HOST_BOOST_INCLUDE /usr/include CACHE PATH "Folder holding the host's boost/ headers")

# try_compile projects read this file again without the cache: pass these on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DZ_MACOS_DEPS DZ_MACOS_ARCH DZ_HOST_BOOST_INCLUDE)

# Libraries, headers and packages only from the prefix, never the host's;
# programs (code generators, test tools) always the host's.
set(CMAKE_FIND_ROOT_PATH "${_dz_prefix}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${_dz_prefix}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# One program that needs nothing but the system's libSystem: libc++, OpenSSL,
# libcurl and zlib are linked in (Zig links libc++ statically).
set(OPENSSL_USE_STATIC_LIBS ON)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# The tests cannot run here, so their list is read when ctest runs them (on a
# Mac), not after each build.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
