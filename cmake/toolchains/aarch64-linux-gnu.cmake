# Cross-build for 64-bit ARM Linux with Debian's aarch64-linux-gnu-g++, its
# arm64 libraries from the multiarch packages (libpng-dev:arm64,
# libjpeg62-turbo-dev:arm64, libgtest-dev:arm64, ...) in
# /usr/lib/aarch64-linux-gnu, and qemu to run what it builds: ctest and the
# test discovery start every test program under qemu-aarch64-static.
#
#   cmake -S . -B build-arm64 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(_triple aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${_triple}-gcc)
set(CMAKE_CXX_COMPILER ${_triple}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${_triple})

# The target's own files first, then the multiarch tree, where the arm64
# libraries sit in lib/aarch64-linux-gnu beside the shared headers.
set(CMAKE_FIND_ROOT_PATH /usr/${_triple} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run under user-mode qemu with the arm64 loader and C
# library of /usr/aarch64-linux-gnu.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static;-L;/usr/${_triple})
