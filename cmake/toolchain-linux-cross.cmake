# Shared part of the cross builds for ARM Linux with Debian's cross
# toolchains: the including toolchain file sets SONEL_CROSS_TRIPLE, the
# processor, SONEL_CROSS_FLAGS, SONEL_CROSS_QEMU (the qemu-user program for
# the target) and SONEL_CROSS_QEMU_CPU (the processor it emulates: one that
# has only what the matching Android ABI guarantees, so that a test would
# fail on code that needs more). Test programs run under qemu user-mode
# emulation, which CTest uses through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Linux)

set(SONEL_CROSS_SYSROOT /usr/${SONEL_CROSS_TRIPLE})

set(CMAKE_C_COMPILER ${SONEL_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${SONEL_CROSS_TRIPLE}-g++)
set(CMAKE_NM ${SONEL_CROSS_TRIPLE}-nm CACHE FILEPATH "nm for the target")

set(CMAKE_C_FLAGS_INIT "${SONEL_CROSS_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${SONEL_CROSS_FLAGS}")

set(CMAKE_CROSSCOMPILING_EMULATOR ${SONEL_CROSS_QEMU} -cpu ${SONEL_CROSS_QEMU_CPU} -L
                                   ${SONEL_CROSS_SYSROOT})

# Libraries and headers come from the target's tree only; programs from the host.
set(CMAKE_FIND_ROOT_PATH ${SONEL_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
