# What every build with the pinned Zig shares: its compilers for the target
# that ZIG_TARGET names, its archiver, and nothing from the host's own
# libraries or packages (an installed GoogleTest is not for the target).
include(${CMAKE_CURRENT_LIST_DIR}/zig_installed.cmake)

set(wrappers ${CMAKE_CURRENT_LIST_DIR}/zig)
set(CMAKE_C_COMPILER ${wrappers}/${ZIG_TARGET}/cc)
set(CMAKE_CXX_COMPILER ${wrappers}/${ZIG_TARGET}/c++)
set(CMAKE_AR ${wrappers}/ar CACHE FILEPATH "Archiver for the target")
set(CMAKE_RANLIB ${wrappers}/ranlib CACHE FILEPATH "Archive indexer for the target")

set(CMAKE_FIND_ROOT_PATH ${wrappers}/${ZIG_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
