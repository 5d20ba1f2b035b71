# Cross build for 64-bit Arm Linux (little-endian) with Debian's
# aarch64-linux-gnu compilers.
# Test executables run under qemu-user with the target's Debian library
# root, so ctest and GoogleTest discovery work without binfmt_misc.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(BBS_CROSS_TRIPLE aarch64-linux-gnu)
set(BBS_CROSS_ROOT /usr/${BBS_CROSS_TRIPLE})

set(CMAKE_C_COMPILER ${BBS_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${BBS_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH ${BBS_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${BBS_CROSS_ROOT})
