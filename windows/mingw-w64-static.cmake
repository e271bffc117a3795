# Read after CMake's rules for MinGW (mingw-w64.cmake names it as
# CMAKE_USER_MAKE_RULES_OVERRIDE), which make find_library prefer a DLL's
# import library to the archive beside it: MinGW's zlib has both, and
# libz.dll.a would tie the .exe to zlib1.dll, -static or not.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .lib)
