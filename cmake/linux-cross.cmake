# What the Linux cross-builds share, with Debian's cross compilers (packages
# g++-TRIPLE, such as g++-s390x-linux-gnu). Included by the toolchain file of
# each target (cmake/i686-linux-gnu.cmake, cmake/s390x-linux-gnu.cmake,
# cmake/aarch64-linux-gnu.cmake), which sets first:
#
#   RECOLOR_CROSS_TRIPLE    the target's triple: the compilers' prefix, and
#                           its libraries and headers under /usr/TRIPLE
#   CMAKE_SYSTEM_PROCESSOR  the target's processor
#   RECOLOR_CROSS_LOADER    the name of the target's dynamic loader
#   RECOLOR_CROSS_QEMU      qemu-user's program for the target (package
#                           qemu-user), or empty for a processor that the
#                           build machine runs itself (i686 on x86-64)
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${RECOLOR_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${RECOLOR_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${RECOLOR_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Never the build machine's own packages (its GoogleTest is built for it). A
# package built for the target into a prefix of its own is found through its
# _DIR variable (-DGTest_DIR=PREFIX/lib/cmake/GTest).
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs name the target's loader and libraries where the cross
# compiler's packages put them, under /usr/TRIPLE, so that the build machine
# runs them, directly or under qemu-user, with no system-wide package of the
# target's libraries (an old-style RPATH, which the libraries' own
# dependencies are found through too). (qemu's -L, which would find them too, also sends every
# absolute path the program opens to that folder first: "/" is then
# /usr/TRIPLE.) A release build of recolor is static, and runs on any Linux
# system of its processor.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,--dynamic-linker=/usr/${RECOLOR_CROSS_TRIPLE}/lib/${RECOLOR_CROSS_LOADER} -Wl,-rpath,/usr/${RECOLOR_CROSS_TRIPLE}/lib -Wl,--disable-new-dtags")

# ctest starts the target's programs through qemu-user, and the tests start
# the tool through it too.
if(RECOLOR_CROSS_QEMU)
  find_program(RECOLOR_QEMU ${RECOLOR_CROSS_QEMU})
  if(RECOLOR_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${RECOLOR_QEMU})
  endif()
endif()
