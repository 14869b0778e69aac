# The black-box rows that run longest, given a COST so that CTest starts
# them first and the short rows fill the other jobs beside them. Included
# by CTest after the suites' rows are listed (TEST_INCLUDE_FILES); once a
# build tree has run its tests, CTest's own measured costs take over. A
# name no suite of this build holds is passed over.
foreach(suite IN ITEMS blackbox blackbox-posix)
  set(row "${suite}.Cases/FlippedNonBlocking.NoRunLosesItsReport")
  foreach(part IN ITEMS 1of4 2of4 3of4 4of4)
    set_tests_properties("${row}/PollFails${part}" PROPERTIES COST 15)
  endforeach()
  set_tests_properties("${row}/SecondWriter" PROPERTIES COST 8)
  set_tests_properties("${row}/OneWriter" PROPERTIES COST 6)
endforeach()
