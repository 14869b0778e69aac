# Cross build for macOS 11 or later on 64-bit Arm, with the Zig that
# tools/zig pins: Clang, libc++ (linked in), and the macOS SDK's headers and
# libSystem link stubs, so that every function the code calls is known to
# exist on macOS 11. The programs built here run only on a Mac; the build's
# tests check the files instead (tests/target).
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR arm64)
# The minimum version goes in the compilers' -target, which zig insists
# names all three numbers; CMake must not add a flag of its own.
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "" FORCE)
set(ZIG_TARGET aarch64-macos.11.0)
# Zig's libc++ leaves out the markup by which Apple's libc++ refuses what
# macOS 11's does not ship (std::to_chars for floating point, say); with
# it back on, such code fails to compile here as it would on a Mac.
set(CMAKE_CXX_FLAGS_INIT -U_LIBCPP_HAS_NO_VENDOR_AVAILABILITY_ANNOTATIONS)
# No debug map in what is linked: its entries name each object by the
# builder's path (the build folder, Zig's cache) and its mtime, so that no
# two builds would give the same bytes, UUID or signature. The symbol table
# stays, which the trace reads to name functions.
set(CMAKE_EXE_LINKER_FLAGS_INIT -Wl,-S)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
