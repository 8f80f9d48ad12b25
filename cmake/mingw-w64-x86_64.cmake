# Cross-building for 64-bit Windows with Debian's MinGW-w64 (the posix thread
# model, package g++-mingw-w64-x86-64-posix):
#
#   cmake -S . -B build-mingw --toolchain cmake/mingw-w64-x86_64.cmake
#
# ctest runs the tests under wine (packages wine and wine64).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RECOLOR_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RECOLOR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RECOLOR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${RECOLOR_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${RECOLOR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Never the build machine's own packages (its GoogleTest is built for Linux).
# A package built for Windows into a prefix of its own is found through its
# _DIR variable (-DGTest_DIR=PREFIX/lib/cmake/GTest).
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static, so that wine or Windows needs none of the compiler's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

find_program(RECOLOR_WINE NAMES wine wine64)
if(RECOLOR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RECOLOR_WINE})
endif()
