# 32-bit ARM (armhf), the phone's architecture, cross-built with Debian's
# g++-arm-linux-gnueabihf. The target's libraries (liblog, GoogleTest, Google
# Benchmark and the header-only JSON and CLI11) come from Debian's armhf
# packages unpacked into ORIENTD_ARMHF_ROOT (scripts/armhf-root), not from the
# host's system. Tests run under qemu-user with the cross toolchain's C library.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

if(NOT ORIENTD_ARMHF_ROOT)
  set(ORIENTD_ARMHF_ROOT "$ENV{ORIENTD_ARMHF_ROOT}")
endif()
if(NOT ORIENTD_ARMHF_ROOT)
  message(FATAL_ERROR "ORIENTD_ARMHF_ROOT: the folder scripts/armhf-root unpacked the armhf packages into")
endif()
set(ORIENTD_ARMHF_ROOT "${ORIENTD_ARMHF_ROOT}" CACHE PATH "unpacked armhf packages" FORCE)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORIENTD_ARMHF_ROOT)

set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf "${ORIENTD_ARMHF_ROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every target program (tests, and the binaries the tests start) runs under
# the emulator, which finds the dynamic loader and the C library under -L.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf)
