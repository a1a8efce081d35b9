# Cross build for 32-bit ARM Linux (ARMv7-A, NEON, hard float) with Debian's
# arm-linux-gnueabihf toolchain; test programs run under qemu user-mode
# emulation, which CTest uses through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7-a)

set(SONEL_ARM_TRIPLE arm-linux-gnueabihf)
set(SONEL_ARM_SYSROOT /usr/${SONEL_ARM_TRIPLE})

set(CMAKE_C_COMPILER ${SONEL_ARM_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${SONEL_ARM_TRIPLE}-g++)
set(CMAKE_NM ${SONEL_ARM_TRIPLE}-nm CACHE FILEPATH "nm for the target")

# The same code generation as Android's armeabi-v7a.
set(SONEL_ARM_FLAGS "-march=armv7-a -mfpu=neon -mfloat-abi=hard")
set(CMAKE_C_FLAGS_INIT "${SONEL_ARM_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${SONEL_ARM_FLAGS}")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${SONEL_ARM_SYSROOT})

# Libraries and headers come from the target's tree only; programs from the host.
set(CMAKE_FIND_ROOT_PATH ${SONEL_ARM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
