# touch_add_test(NAME <target> LABEL <area> SOURCES <files...> LIBS <libs...> [SERIAL])
# One GoogleTest executable per area folder; every test case is registered with CTest and
# carries the area label.
# Every test has a time-out of its own, so a hang fails that test with CTest's "Timeout" and its
# name instead of running out the whole run's time; sanitizer builds run several times slower.
if(TOUCH_SANITIZE)
  set(TOUCH_TEST_TIMEOUT 240)
else()
  set(TOUCH_TEST_TIMEOUT 120)
endif()

function(touch_add_test)
  cmake_parse_arguments(T "SERIAL" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} touch_test_main GTest::gmock)
  # Tests that start the project's programs find them here.
  target_compile_definitions(${T_NAME} PRIVATE TOUCH_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  if(T_SERIAL)
    gtest_discover_tests(${T_NAME} PROPERTIES LABELS ${T_LABEL} RUN_SERIAL TRUE TIMEOUT ${TOUCH_TEST_TIMEOUT}
                         DISCOVERY_TIMEOUT 60)
  else()
    gtest_discover_tests(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${TOUCH_TEST_TIMEOUT}
                         DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
