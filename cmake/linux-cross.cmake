# Cross-building zeq for another Linux architecture with Debian's cross
# compilers (package g++-TRIPLE), the triple given by the preset as
# ZEQ_CROSS_TRIPLE: aarch64-linux-gnu, i686-linux-gnu, s390x-linux-gnu.
# Linked statically, so that qemu-user runs it without the target's libraries,
# and as a static PIE, loaded at a random address, where the target's C
# library has the start file for that (rcrt1.o: arm64 and i386, not s390x).
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZEQ_CROSS_TRIPLE)
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${ZEQ_CROSS_TRIPLE}")
set(CMAKE_C_COMPILER ${ZEQ_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZEQ_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${ZEQ_CROSS_TRIPLE})
if(EXISTS ${CMAKE_FIND_ROOT_PATH}/lib/rcrt1.o)
    set(CMAKE_CXX_FLAGS_INIT -fPIE)
    set(CMAKE_EXE_LINKER_FLAGS_INIT -static-pie)
else()
    set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
