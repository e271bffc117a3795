# The libraries of the Windows build. OpenSSL, libcurl and GoogleTest are the
# static MinGW builds that windows/build-deps.sh leaves in DZ_MINGW_DEPS (see
# the toolchain file); Boost comes from the host's headers, with JSON and URL
# compiled in their header-only form.

set(OPENSSL_USE_STATIC_LIBS ON)
find_package(OpenSSL 3 REQUIRED)
# A static libcrypto needs what its DLL would have pulled in.
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt user32 advapi32)

find_library(DZ_MINGW_ZLIB NAMES libz.a z REQUIRED)
find_library(DZ_MINGW_CURL NAMES libcurl.a REQUIRED)
find_path(DZ_MINGW_CURL_INCLUDE curl/curl.h REQUIRED)
add_library(CURL::libcurl STATIC IMPORTED)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION ${DZ_MINGW_CURL}
  INTERFACE_INCLUDE_DIRECTORIES ${DZ_MINGW_CURL_INCLUDE}
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;${DZ_MINGW_ZLIB};ws2_32;crypt32;bcrypt;advapi32")

include(${PROJECT_SOURCE_DIR}/cmake/host_boost.cmake)
set_property(TARGET Boost::headers APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS
  # Windows 10 is the oldest Windows the program is built for.
  _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
set_property(TARGET Boost::headers APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 mswsock)
