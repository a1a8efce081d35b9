# Cross build for 64-bit ARM Linux with Debian's aarch64-linux-gnu toolchain;
# tests run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(SONEL_CROSS_TRIPLE aarch64-linux-gnu)
# The same code generation as Android's arm64-v8a (ARMv8-A, whose Advanced
# SIMD every such processor has).
set(SONEL_CROSS_FLAGS "-march=armv8-a")
set(SONEL_CROSS_QEMU qemu-aarch64)
set(SONEL_CROSS_QEMU_CPU cortex-a53)  # ARMv8.0-A
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux-cross.cmake)
