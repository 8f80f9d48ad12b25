# Cross-building for 64-bit Arm Linux with Debian's compiler (package
# g++-aarch64-linux-gnu):
#
#   cmake -S . -B build-aarch64 --toolchain cmake/aarch64-linux-gnu.cmake
#
# ctest runs the tests under qemu-user (package qemu-user).
set(RECOLOR_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(RECOLOR_CROSS_LOADER ld-linux-aarch64.so.1)
set(RECOLOR_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
