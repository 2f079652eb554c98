# Cross build for ARM64 (aarch64) on a Debian machine of another processor:
# Debian's cross compiler, the arm64 libraries from its multi-architecture
# packages (libpng-dev:arm64 and the like, in /usr/lib/aarch64-linux-gnu),
# GoogleTest built from the source Debian ships, and the tests, with the
# programs they start, run under qemu-aarch64. scripts/setup-debian installs
# all of it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)  # GoogleTest's build asks for C too
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# The programs run on the multi-architecture arm64 C and C++ runtimes
# (libc6:arm64, libstdc++6:arm64), not on the cross compiler's copies below
# /usr/aarch64-linux-gnu: under qemu-aarch64 7.2 those hang at the first
# thread a program starts.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64)

# Only arm64 libraries: the host's .pc files must not be found.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(FRACTALS_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source to build instead of the installed one")
