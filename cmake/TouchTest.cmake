# touch_add_test(NAME <target> LABEL <area> SOURCES <files...> LIBS <libs...> [SERIAL])
# One GoogleTest executable per area folder; every test case is registered with CTest and
# carries the area label.
function(touch_add_test)
  cmake_parse_arguments(T "SERIAL" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} touch_test_main GTest::gmock)
  # Tests that start the project's programs find them here.
  target_compile_definitions(${T_NAME} PRIVATE TOUCH_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  if(T_SERIAL)
    gtest_discover_tests(${T_NAME} PROPERTIES LABELS ${T_LABEL} RUN_SERIAL TRUE DISCOVERY_TIMEOUT 60)
  else()
    gtest_discover_tests(${T_NAME} PROPERTIES LABELS ${T_LABEL} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
