# plaitor_add_test(NAME [THREADS] SOURCES... LIBS lib...)
# Registers one GoogleTest executable; its cases are discovered by CTest.
# THREADS marks tests of code that runs on more than one thread: they carry
# the label "threads", which the ThreadSanitizer build runs.
# A module's tests see the module's own headers (the folder that registers
# them), as its sources do.
# In a Windows build run under Wine each process start is costly, so the
# executable is registered as one test that runs all of its cases.
add_custom_target(plaitor_threads_tests)  # builds every test marked THREADS
function(plaitor_add_test name)
  cmake_parse_arguments(T "THREADS" "" "SOURCES;LIBS" ${ARGN})
  set(labels "")
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  if(T_THREADS)
    set(labels threads)
    add_dependencies(plaitor_threads_tests ${name})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} plaitor_options GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  if(WIN32)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "PLAITOR_TEST_BIN_DIR=${CMAKE_BINARY_DIR}" LABELS "${labels}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
      PROPERTIES ENVIRONMENT "PLAITOR_TEST_BIN_DIR=${CMAKE_BINARY_DIR}" LABELS "${labels}")
  endif()
endfunction()

# In the Windows build, tests driven by a shell script of the Linux build
# (they run the programs of a Linux build on Linux paths) are registered as
# skipped, with the reason printed; scripts named windows_*.sh are the
# Windows build's own. Every other test is registered as given.
if(WIN32)
  function(add_test)
    if(ARGN MATCHES "(^|;)(bash|sh)(;|$)" AND ARGN MATCHES "\\.sh(;|$)" AND NOT ARGN MATCHES "/windows_[^/;]*\\.sh(;|$)")
      cmake_parse_arguments(S "" "NAME" "" ${ARGN})
      _add_test(NAME ${S_NAME} COMMAND bash -c
        "echo 'skipped: ${S_NAME} is a shell-script test of the Linux build'; exit 77")
      set_tests_properties(${S_NAME} PROPERTIES SKIP_RETURN_CODE 77)
    else()
      _add_test(${ARGN})
    endif()
  endfunction()
endif()
