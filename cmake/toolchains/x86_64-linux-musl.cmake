# Build for x86-64 Linux against musl, with the Zig that tools/zig pins:
# a second C library whose programs run natively here, statically linked
# (Zig links musl no other way). It is nearer macOS than glibc in what the
# tests meet: an XSI strerror_r, other descriptions of error numbers, a
# RE_DUP_MAX of 255.
set(ZIG_TARGET x86_64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
