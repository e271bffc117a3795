# A cross preset's compilers and libraries come from a set-up step of their own
# (./setup.sh --windows, say). Without them CMake's compiler check fails with a
# message that does not say what to do; a toolchain file calls this first:
#
#   dz_require_cross_toolchain(SETUP "./setup.sh --windows"
#                              PROGRAMS <compilers and tools on PATH>
#                              FILES <files the set-up leaves, e.g. its stamp>)
#
# and the configure stops with one line naming the first thing missing and the
# set-up command. The outer configure has checked already when a try_compile
# project reads the toolchain file again, so that one is not checked.
function(dz_require_cross_toolchain)
  cmake_parse_arguments(PARSE_ARGV 0 _arg "" "SETUP" "PROGRAMS;FILES")
  get_property(_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
  if(_in_try_compile)
    return()
  endif()
  set(_missing)
  foreach(_program IN LISTS _arg_PROGRAMS)
    unset(_found)
    find_program(_found ${_program} NO_CACHE)
    if(NOT _found)
      set(_missing ${_program})
      break()
    endif()
  endforeach()
  if(NOT _missing)
    foreach(_file IN LISTS _arg_FILES)
      if(NOT EXISTS ${_file})
        set(_missing ${_file})
        break()
      endif()
    endforeach()
  endif()
  if(_missing)
    # The leading space keeps CMake from wrapping the line.
    message(FATAL_ERROR " This build's cross tool chain is not set up (${_missing} not found): "
                        "run ${_arg_SETUP} first.")
  endif()
endfunction()
