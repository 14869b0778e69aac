# The hardening the released programs are built with (WRITE_A_README_HARDENED,
# which the release presets turn on): a stack protector on every function
# with a buffer or an address-taken local, the C library's checked calls
# where the compiler knows a buffer's size, and, on Linux, the relocated
# data made read-only before main (RELRO). Every program of the build takes
# it, the reference the start-up guard compares with included. Binding
# stays lazy (no -z now): binding every symbol at start would cost every
# run a seventh more start-up instructions, for symbols that serve the
# failure path alone (bench/README.md). Mach-O needs no flag for RELRO:
# the loader makes __DATA_CONST read-only once it is bound.

if(NOT WRITE_A_README_HARDENED)
  return()
endif()

add_compile_options(-fstack-protector-strong)
# The checked calls need the optimiser; without it glibc warns and checks
# nothing.
add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
if(NOT APPLE)
  include(CheckLinkerFlag)
  check_linker_flag(C "LINKER:-z,relro" linker_takes_relro)
  if(linker_takes_relro)
    add_link_options("LINKER:-z,relro")
  endif()
endif()
