# Cross build for 64-bit Windows with Debian's mingw-w64 compilers.
#
# The -posix variants: GoogleTest needs the C++ threads and mutexes that
# only their thread model has. Every program is linked statically (see the
# top-level CMakeLists.txt), so it runs without the compiler's DLLs.
# Programs built here run under wine64 where it is installed, which is how
# test discovery and ctest start them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VRIX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VRIX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VRIX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VRIX_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VRIX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian keeps wine64 out of PATH, in /usr/lib/wine.
find_program(VRIX_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine)
if(VRIX_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VRIX_WINE64})
endif()
