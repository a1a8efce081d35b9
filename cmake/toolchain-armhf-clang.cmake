# The 32-bit ARM cross build of toolchain-armhf.cmake, compiled by clang (the
# compiler of the Android NDK) against the same Debian armhf sysroot.
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-armhf.cmake)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${SONEL_ARM_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${SONEL_ARM_TRIPLE})
