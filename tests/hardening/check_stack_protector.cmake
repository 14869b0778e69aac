# Fails when FILE shows no stack protector: no undefined reference to the
# C library's part of it, bound at start like every other function the
# program calls from there.
#   cmake -DNM=nm -DFILE=... -DSYMBOL=name [-DDYNAMIC=ON] -P check_stack_protector.cmake
# SYMBOL is __stack_chk_fail in an ELF file (called when a canary has
# changed) and ___stack_chk_guard in a Mach-O one (the canary, kept by
# libSystem); DYNAMIC=ON reads the dynamic symbol table (nm -D), which a
# stripped ELF file keeps. A fully static file holds the C library's own
# functions, protected or not, and cannot be judged this way.
cmake_minimum_required(VERSION 3.25)
if(NOT SYMBOL)
  message(FATAL_ERROR "no SYMBOL given: which symbol shows the stack protector?")
endif()
set(options "")
if(DYNAMIC)
  set(options -D)
endif()
execute_process(COMMAND ${NM} ${options} "${FILE}" OUTPUT_VARIABLE symbols ERROR_VARIABLE err
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} ${options} ${FILE} failed: ${err}")
endif()
get_filename_component(name "${FILE}" NAME)
# "                 U __stack_chk_fail@GLIBC_2.4", "                 U ___stack_chk_guard".
if(NOT symbols MATCHES "(^|\n) *U ${SYMBOL}(@[^\n]*)?\n")
  message(FATAL_ERROR "FAIL: ${name} has no stack protector (no undefined ${SYMBOL})")
endif()
message(STATUS "${name}: stack protector (${SYMBOL})")
