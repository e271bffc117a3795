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

# Only Boost's own folder of the host's headers is made visible: the rest of
# /usr/include belongs to the host's C library.
set(_boost_view ${CMAKE_BINARY_DIR}/host-boost)
file(MAKE_DIRECTORY ${_boost_view})
if(NOT EXISTS ${_boost_view}/boost)
  file(CREATE_LINK ${DZ_HOST_BOOST_INCLUDE}/boost ${_boost_view}/boost SYMBOLIC)
endif()
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${_boost_view}
  # Windows 10 is the oldest Windows the program is built for.
  INTERFACE_COMPILE_DEFINITIONS "_WIN32_WINNT=0x0A00;WIN32_LEAN_AND_MEAN;NOMINMAX"
  INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")

# One translation unit compiles Boost.JSON and Boost.URL: each takes long.
add_library(dz_boost_sources STATIC ${CMAKE_CURRENT_LIST_DIR}/boost_sources.cpp)
target_link_libraries(dz_boost_sources PUBLIC Boost::headers)
foreach(_component json url system)
  add_library(Boost::${_component} INTERFACE IMPORTED)
  set_target_properties(Boost::${_component} PROPERTIES INTERFACE_LINK_LIBRARIES dz_boost_sources)
endforeach()
