# touch_add_test(NAME <target> LABEL <area> SOURCES <files...> LIBS <libs...>)
# One GoogleTest executable per area folder; every test case is registered with CTest and
# carries the area label.
# Every test has a time-out of its own, so a hang fails that test with CTest's "Timeout" and its
# name instead of running out the whole run's time; sanitizer builds run several times slower.
if(TOUCH_SANITIZE)
  set(TOUCH_TEST_TIMEOUT 240)
else()
  set(TOUCH_TEST_TIMEOUT 120)
endif()

# Test code is compiled more lightly than the code it tests: test bodies are expanded assertions
# that cost much to optimise and nothing to run, while the libraries keep the preset's level.
# At -O1 GCC 12 raises false array-bounds, restrict and stringop-overflow errors inside
# libstdc++'s string concatenation in test code; the code under test keeps these warnings.
# In a batch a test file is an included file, so GCC takes its fixtures in an anonymous namespace
# for a header's and warns of the test classes derived from them.
set(TOUCH_TEST_COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo,Release>:-O1>
    $<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds -Wno-restrict -Wno-stringop-overflow -Wno-subobject-linkage>)

# One precompiled header with GoogleTest, GoogleMock and the standard headers the tests use,
# built once and reused by every test executable (the same flags, so that it stays valid).
add_library(touch_test_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/empty.cpp)
target_link_libraries(touch_test_pch PRIVATE GTest::gmock)
target_compile_definitions(touch_test_pch PRIVATE TOUCH_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
target_compile_options(touch_test_pch PRIVATE ${TOUCH_TEST_COMPILE_OPTIONS})
set_target_properties(touch_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
target_precompile_headers(touch_test_pch PRIVATE
  <gmock/gmock.h> <gtest/gtest.h>
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <functional> <map>
  <memory> <mutex> <optional> <set> <string> <thread> <tuple> <vector>)

# The test presets run a number of tests at once that follows the machine's cores (those this
# process may use): CTest starts a test only when one of the CPU slots in the file below is free.
# Most tests spend their time waiting on the emulated machine (its clock, a controller's reply, a
# window the person works) rather than computing: with one test per core the default suite kept
# two cores 30 % busy, so each core gets several tests. Under a sanitizer the tests compute
# several times more and two per core already keep the cores busy.
if(TOUCH_SANITIZE)
  set(_tests_per_cpu 2)
else()
  set(_tests_per_cpu 4)
endif()
set(TOUCH_TESTS_PER_CPU ${_tests_per_cpu} CACHE STRING "Tests run at once per core by the test presets")
execute_process(COMMAND nproc OUTPUT_VARIABLE TOUCH_TEST_CPUS OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _nproc_rc ERROR_QUIET)
if(NOT _nproc_rc EQUAL 0 OR NOT TOUCH_TEST_CPUS MATCHES "^[1-9][0-9]*$")
  cmake_host_system_information(RESULT TOUCH_TEST_CPUS QUERY NUMBER_OF_LOGICAL_CORES)
endif()
math(EXPR _test_slots "${TOUCH_TEST_CPUS} * ${TOUCH_TESTS_PER_CPU}")
file(WRITE ${CMAKE_BINARY_DIR}/test-cpus.json
     "{ \"version\": { \"major\": 1, \"minor\": 0 },\n  \"local\": [ { \"cpus\": [ { \"id\": \"0\", \"slots\": ${_test_slots} } ] } ] }\n")
set(TOUCH_TEST_RESOURCES "cpus:1")

function(touch_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} touch_test_main GTest::gmock)
  # Tests that start the project's programs find them here.
  target_compile_definitions(${T_NAME} PRIVATE TOUCH_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  target_compile_options(${T_NAME} PRIVATE ${TOUCH_TEST_COMPILE_OPTIONS})
  set_target_properties(${T_NAME} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_precompile_headers(${T_NAME} REUSE_FROM touch_test_pch)
  gtest_discover_tests(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${TOUCH_TEST_TIMEOUT}
                       RESOURCE_GROUPS ${TOUCH_TEST_RESOURCES} DISCOVERY_TIMEOUT 60)
endfunction()
