# The Win32 port backend and tolvarin-flash.exe on COM ports that are Linux
# pseudo-terminals, named as such in the wine prefix: the backend against a
# far end played by port_far_end.py, and tolvarin-flash.exe against the Linux
# build's tolvarin-emulator.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

add_executable(serial_win32_test serial_win32_test.cpp)
target_link_libraries(serial_win32_test PRIVATE tolvarin_core tolvarin_cli GTest::gtest_main)
target_include_directories(serial_win32_test PRIVATE ${PROJECT_SOURCE_DIR})
add_test(NAME windows.serial_win32
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/port_far_end.py
          --prefix ${TOLVARIN_WINE_PREFIX} --first-port 41 --timeout 120
          -- ${TOLVARIN_WINE_RUN} ${TOLVARIN_WINE_PREFIX} $<TARGET_FILE:serial_win32_test>)
set_tests_properties(windows.serial_win32 PROPERTIES FIXTURES_REQUIRED wine LABELS "windows;wire" TIMEOUT 180)

# tolvarin-flash.exe against the emulator of the Linux build (its own build
# tree, the default preset's unless told): skipped when that is not built.
set(TOLVARIN_LINUX_BUILD_DIR ${PROJECT_SOURCE_DIR}/build/default CACHE PATH
    "A Linux build tree whose tolvarin-emulator, tolvarin-flash and tolvarin-make-samples the Windows tests use")
add_test(NAME windows.flash_end_to_end
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/flash_wine_test.sh
          ${TOLVARIN_WINE_RUN} ${TOLVARIN_WINE_PREFIX} $<TARGET_FILE:tolvarin-flash> ${TOLVARIN_LINUX_BUILD_DIR})
set_tests_properties(windows.flash_end_to_end PROPERTIES FIXTURES_REQUIRED wine LABELS "windows;wire" TIMEOUT 300 SKIP_RETURN_CODE 77)

# A scan opens every COM port of the prefix, the backend test's among them:
# the two never run at once.
set_tests_properties(windows.serial_win32 windows.flash_end_to_end PROPERTIES RESOURCE_LOCK wine_com_ports)
