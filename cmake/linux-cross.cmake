# Cross-building zeq for another Linux architecture with Debian's cross
# compilers (package g++-TRIPLE), the triple given by the preset as
# ZEQ_CROSS_TRIPLE: aarch64-linux-gnu, i686-linux-gnu, s390x-linux-gnu. It is
# linked against the cross toolchain's C library, which qemu-user loads from
# /usr/TRIPLE when the tests run it.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZEQ_CROSS_TRIPLE)
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${ZEQ_CROSS_TRIPLE}")
set(CMAKE_C_COMPILER ${ZEQ_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZEQ_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${ZEQ_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
