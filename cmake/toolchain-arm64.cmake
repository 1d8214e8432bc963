# Cross build for 64-bit ARM with Debian's cross toolchain
# (crossbuild-essential-arm64) and the arm64 archives of Debian's multiarch
# packages (libssl-dev:arm64 and the rest; scripts/install-packages.sh
# --arch arm64 installs them):
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm64.cmake
# The compilers are the wrappers in cmake/cross/, which build against
# Debian's arm64 C library (cross-cc says why). Tests and the build steps
# that run the executable run it under qemu-aarch64-static.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${CMAKE_CURRENT_LIST_DIR}/cross/aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/cross/aarch64-linux-gnu-g++)
find_program(PKTGRAB_QEMU_AARCH64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PKTGRAB_QEMU_AARCH64})
# Libraries and packages of the target only: the build machine's own
# archives in /usr/lib/x86_64-linux-gnu must never be linked in.
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
