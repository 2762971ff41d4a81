# Running the Windows tests under wine on the build machine, and GoogleTest
# built with the cross compiler.
#
# For the other Windows tests:
#   TOLVARIN_WINE_PREFIX  the wine prefix the tests share, inside the build
#                         tree (its dosdevices/comN links name ports)
#   TOLVARIN_WINE_RUN     the script that runs a program under wine in it:
#                           ${TOLVARIN_WINE_RUN} ${TOLVARIN_WINE_PREFIX} PROGRAM.exe [ARGUMENTS...]
#                         exits with the program's exit status
#   fixture "wine"        makes the prefix if it is missing and starts a wine
#                         server that stays up before the tests that require
#                         it, and ends every wine process after them: every
#                         test that runs wine has FIXTURES_REQUIRED wine
# CMAKE_CROSSCOMPILING_EMULATOR is the script and the prefix, so that
# add_test(NAME ... COMMAND target) on a target of this directory runs it under
# wine; tolvarin-flash has the same.
# GoogleTest's targets: GTest::gtest, GTest::gtest_main, GTest::gmock.

set(TOLVARIN_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(TOLVARIN_WINE_RUN ${CMAKE_CURRENT_SOURCE_DIR}/wine-run.sh)
set(wine_server ${CMAKE_CURRENT_SOURCE_DIR}/wine-server.sh)

set(CMAKE_CROSSCOMPILING_EMULATOR ${TOLVARIN_WINE_RUN} ${TOLVARIN_WINE_PREFIX})
if(TARGET tolvarin-flash)
  set_property(TARGET tolvarin-flash PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()

add_test(NAME wine_start COMMAND ${wine_server} start ${TOLVARIN_WINE_PREFIX})
add_test(NAME wine_stop COMMAND ${wine_server} stop ${TOLVARIN_WINE_PREFIX})
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine LABELS windows)
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine LABELS windows)

# GoogleTest from Debian's sources (package googletest), built only as far as
# the tests need it, installed nowhere. Its own code is not held to this
# project's warnings.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(target gtest gtest_main gmock)
  target_compile_options(${target} PRIVATE -Wno-error)
endforeach()
