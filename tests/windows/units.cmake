# The unit tests that need no Linux pseudo-terminal, built from the Linux
# build's test sources and run under wine: the core on the scripted port, the
# image files, and tolvarin-flash's pieces in-process.
#
# Each test program is one test here. Listing a program's cases for a test of
# its own would run it under wine at build time, and every case would start
# wine again.

set(tests_dir ${PROJECT_SOURCE_DIR}/tests)

add_library(tolvarin_test_support STATIC
  ${tests_dir}/support/fake_port.cpp
  ${tests_dir}/support/fake_port_names_win32.cpp
  ${tests_dir}/support/recording_window.cpp
)
target_link_libraries(tolvarin_test_support PUBLIC tolvarin_core tolvarin_window_events GTest::gtest)
target_include_directories(tolvarin_test_support PUBLIC ${tests_dir} ${PROJECT_SOURCE_DIR})

add_executable(core_tests
  ${tests_dir}/core/link_rules_test.cpp
  ${tests_dir}/core/connection_test.cpp
  ${tests_dir}/core/upload_test.cpp
  ${tests_dir}/core/update_job_test.cpp
  ${tests_dir}/core/scan_test.cpp
  ${tests_dir}/core/voice_test_test.cpp
  ${tests_dir}/core/window_events_test.cpp
)
target_link_libraries(core_tests PRIVATE tolvarin_test_support GTest::gtest_main)

add_executable(images_test
  ${tests_dir}/images/camera_database_test.cpp
  ${tests_dir}/images/voice_file_test.cpp
  ${tests_dir}/images/file_input_test.cpp
  ${tests_dir}/images/file_input_win32_test.cpp
  ${tests_dir}/images/staging_test.cpp
  ${tests_dir}/images/staged_image_test.cpp
)
target_link_libraries(images_test PRIVATE tolvarin_test_support GTest::gtest_main GTest::gmock)

add_executable(cli_tests
  ${tests_dir}/cli/options_test.cpp
  ${tests_dir}/cli/exit_status_test.cpp
  ${tests_dir}/cli/json_line_test.cpp
  ${tests_dir}/cli/reporter_test.cpp
  ${tests_dir}/cli/link_log_test.cpp
  ${tests_dir}/cli/upload_stop_test.cpp
  ${tests_dir}/cli/shared_output_test.cpp
)
target_link_libraries(cli_tests PRIVATE tolvarin_cli tolvarin_test_support GTest::gtest_main)
target_compile_definitions(cli_tests PRIVATE TOLVARIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

foreach(test core_tests images_test cli_tests)
  add_test(NAME windows_${test} COMMAND ${test})
  set_tests_properties(windows_${test} PROPERTIES FIXTURES_REQUIRED wine LABELS windows TIMEOUT 120)
endforeach()
