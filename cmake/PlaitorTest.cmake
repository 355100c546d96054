# plaitor_add_test(NAME SOURCES... LIBS lib...)
# Registers one GoogleTest executable; its cases are discovered by CTest.
function(plaitor_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} plaitor_options GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "PLAITOR_TEST_BIN_DIR=${CMAKE_BINARY_DIR}")
endfunction()
