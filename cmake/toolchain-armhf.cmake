# Cross build for 32-bit ARM Linux (ARMv7-A, NEON, hard float) with Debian's
# arm-linux-gnueabihf toolchain; tests run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR armv7-a)
set(SONEL_CROSS_TRIPLE arm-linux-gnueabihf)
# The same code generation as Android's armeabi-v7a.
set(SONEL_CROSS_FLAGS "-march=armv7-a -mfpu=neon -mfloat-abi=hard")
set(SONEL_CROSS_QEMU qemu-arm)
set(SONEL_CROSS_QEMU_CPU cortex-a7)  # ARMv7-A with NEON and VFPv4
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux-cross.cmake)
