# clang in place of the cross GCC of the including toolchain file.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${SONEL_CROSS_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${SONEL_CROSS_TRIPLE})
