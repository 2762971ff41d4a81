# The ZIP for Windows users, made with cpack and run from where it unpacks.
add_test(NAME windows.package
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package_test.sh
          ${TOLVARIN_WINE_RUN} ${TOLVARIN_WINE_PREFIX} ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
set_tests_properties(windows.package PROPERTIES FIXTURES_REQUIRED wine LABELS windows TIMEOUT 120)
