# Cross build for IBM Z Linux (s390x, big-endian) with Debian's
# s390x-linux-gnu compilers: the byte-order check of the record formats.
# Test executables run under qemu-user with the target's Debian library
# root, so ctest and GoogleTest discovery work without binfmt_misc.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(BBS_CROSS_TRIPLE s390x-linux-gnu)
set(BBS_CROSS_ROOT /usr/${BBS_CROSS_TRIPLE})

set(CMAKE_C_COMPILER ${BBS_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${BBS_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH ${BBS_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L ${BBS_CROSS_ROOT})
