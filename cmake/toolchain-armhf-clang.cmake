# The 32-bit ARM cross build of toolchain-armhf.cmake, compiled by clang (the
# compiler of the Android NDK) against the same Debian armhf sysroot.
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-armhf.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/clang-cross.cmake)
