# Files whose name ends in _posix, _linux, _macos or _windows (before .cpp, or
# before _test.cpp) hold what differs by platform: _posix is true of Linux and
# macOS alike, _linux and _macos where the two part, _windows for Windows. This
# drops the other platforms' files from a list, and the other way of linking
# OpenSSL's (below).
function(dz_keep_target_platform_files list_var)
  if(WIN32)
    set(_others posix linux macos)
  elseif(APPLE)
    set(_others linux windows)
  else()
    set(_others macos windows)
  endif()
  list(JOIN _others "|" _others)
  # OpenSSL linked into the program (OPENSSL_USE_STATIC_LIBS) or the
  # system's: files named openssl_*_static or openssl_*_shared.
  if(OPENSSL_USE_STATIC_LIBS)
    set(_other_openssl shared)
  else()
    set(_other_openssl static)
  endif()
  set(_kept)
  foreach(_file IN LISTS ${list_var})
    get_filename_component(_name ${_file} NAME)
    if(NOT _name MATCHES "_(${_others})(_test)?\\.cpp$" AND NOT _name MATCHES "^openssl_.*_${_other_openssl}\\.cpp$")
      list(APPEND _kept ${_file})
    endif()
  endforeach()
  set(${list_var} ${_kept} PARENT_SCOPE)
endfunction()
