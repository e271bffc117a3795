# Boost for the cross builds, from the host's headers (the toolchain file sets
# DZ_HOST_BOOST_INCLUDE): Asio and Beast are header-only, and JSON and URL are
# compiled from their src.hpp, since no Boost library is built for the target.
# That folder also holds the host's C library headers, so only Boost's own
# folder of it is made visible.

set(_boost_view ${CMAKE_BINARY_DIR}/host-boost)
file(MAKE_DIRECTORY ${_boost_view})
if(NOT EXISTS ${_boost_view}/boost)
  file(CREATE_LINK ${DZ_HOST_BOOST_INCLUDE}/boost ${_boost_view}/boost SYMBOLIC)
endif()
add_library(Boost::headers INTERFACE IMPORTED)
# Boost names its own files where it reports errors (their source location):
# by their path under boost/, not by this build folder, which the program
# should not carry.
set_target_properties(Boost::headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${_boost_view}
  INTERFACE_COMPILE_OPTIONS -fmacro-prefix-map=${_boost_view}/=)

# One translation unit compiles Boost.JSON and Boost.URL: each takes long.
add_library(dz_boost_sources STATIC ${CMAKE_CURRENT_LIST_DIR}/boost_sources.cpp)
target_link_libraries(dz_boost_sources PUBLIC Boost::headers)
foreach(_component json url system)
  add_library(Boost::${_component} INTERFACE IMPORTED)
  set_target_properties(Boost::${_component} PROPERTIES INTERFACE_LINK_LIBRARIES dz_boost_sources)
endforeach()
