# Cross-building for IBM Z Linux (s390x, big-endian) with Debian's compiler
# (package g++-s390x-linux-gnu):
#
#   cmake -S . -B build-s390x --toolchain cmake/s390x-linux-gnu.cmake
#
# ctest runs the tests under qemu-user (package qemu-user).
set(RECOLOR_CROSS_TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(RECOLOR_CROSS_LOADER ld64.so.1)
set(RECOLOR_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
