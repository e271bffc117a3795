# The libraries of the macOS build: zlib, OpenSSL, libcurl and GoogleTest are
# the static builds that macos/build-deps.sh leaves in DZ_MACOS_DEPS, one
# prefix per architecture (see the toolchain file); Boost comes from the
# host's headers, with JSON and URL compiled in their header-only form.

set(OPENSSL_USE_STATIC_LIBS ON)
find_package(OpenSSL 3 REQUIRED)

find_library(DZ_MACOS_ZLIB NAMES libz.a REQUIRED)
find_library(DZ_MACOS_CURL NAMES libcurl.a REQUIRED)
find_path(DZ_MACOS_CURL_INCLUDE curl/curl.h REQUIRED)
add_library(CURL::libcurl STATIC IMPORTED)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION ${DZ_MACOS_CURL}
  INTERFACE_INCLUDE_DIRECTORIES ${DZ_MACOS_CURL_INCLUDE}
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;${DZ_MACOS_ZLIB}")

include(${PROJECT_SOURCE_DIR}/cmake/host_boost.cmake)
