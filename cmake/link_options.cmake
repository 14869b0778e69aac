# How the programs are linked: what every program takes, and how an
# executable that may panic is linked (write_a_readme_link_like_product).
# Included before the first target, so that every program, the reference
# the start-up guard compares with included, links alike.

# Not every linker takes these (Zig's refuses --as-needed and
# --exclude-libs); where one does not, the programs link without them.
include(CheckLinkerFlag)
set(exclude_runtime_libs
  "--exclude-libs,libstdc++.a:libsupc++.a:libgcc.a:libgcc_eh.a:libc++.a:libc++abi.a")
if(NOT APPLE)
  check_linker_flag(CXX "LINKER:--as-needed" linker_takes_as_needed)
  check_linker_flag(CXX "LINKER:${exclude_runtime_libs}" linker_takes_exclude_libs)
  check_linker_flag(CXX "LINKER:-O1" linker_takes_optimization)
endif()

# A symbol table sized for its symbols: the loader searches the
# executable's first for every symbol any library binds at start, and the
# default table, built for the smallest file, makes it walk long chains.
if(linker_takes_optimization)
  add_link_options("LINKER:-O1")
endif()

# Its own functions are exported so that a trace can name them, and, where
# the platform allows, the C++ runtime is linked in rather than loaded at
# every start. Fully static, for copying one file between Linux machines,
# there is no dynamic loader and no symbol table to ask at run time: traces
# give addresses.
function(write_a_readme_link_like_product target)
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  if(APPLE)
    return()
  endif()
  if(WRITE_A_README_FULLY_STATIC)
    target_link_options(${target} PRIVATE -static)
  endif()
  if(WRITE_A_README_STATIC_RUNTIME OR WRITE_A_README_FULLY_STATIC)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    if(linker_takes_as_needed)
      # clang++ asks for libm whether it is used or not.
      target_link_options(${target} PRIVATE "LINKER:--as-needed")
    endif()
    if(linker_takes_exclude_libs)
      # Keep the runtime's own symbols out of the exported table.
      target_link_options(${target} PRIVATE "LINKER:${exclude_runtime_libs}")
    endif()
  endif()
endfunction()
