# Cross-building for 32-bit x86 Linux with Debian's compiler (package
# g++-i686-linux-gnu):
#
#   cmake -S . -B build-i686 --toolchain cmake/i686-linux-gnu.cmake
#
# An x86-64 Linux system runs the result itself, with no emulator, so ctest
# runs the tests as they are.
set(RECOLOR_CROSS_TRIPLE i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(RECOLOR_CROSS_LOADER ld-linux.so.2)
set(RECOLOR_CROSS_QEMU "")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
