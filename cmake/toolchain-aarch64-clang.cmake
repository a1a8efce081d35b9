# The 64-bit ARM cross build of toolchain-aarch64.cmake, compiled by clang
# (the compiler of the Android NDK) against the same Debian arm64 sysroot.
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-aarch64.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/clang-cross.cmake)
