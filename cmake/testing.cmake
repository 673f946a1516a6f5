# One helper per kind of test.

include(GoogleTest)

if(CMAKE_CROSSCOMPILING)
  # No prebuilt GoogleTest for the cross compiler: build the sources Debian ships.
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  # Its own build defines the GTest:: aliases.
else()
  find_package(GTest REQUIRED)
endif()

# Every test runs between temporary_folder_before and _after, which list the temporary folder: what
# a test leaves there fails the run. On POSIX systems the tests get a temporary folder of the build
# tree's own (TMPDIR), where no other program's files come and go; under Wine it is the prefix's.
function(varnelle_test_environment out)
  if(WIN32)
    set(${out} "" PARENT_SCOPE)
  else()
    set(${out} "TMPDIR=${PROJECT_BINARY_DIR}/test-temporary" PARENT_SCOPE)
  endif()
endfunction()

# The properties of a test between those two.
function(varnelle_test_properties out)
  varnelle_test_environment(environment)
  set(properties FIXTURES_REQUIRED temporary_folder)
  if(environment)
    list(APPEND properties ENVIRONMENT "${environment}")
  endif()
  set(${out} "${properties}" PARENT_SCOPE)
endfunction()

# Gives every test added so far in the calling folder's CMakeLists, but those two, those
# properties.
function(varnelle_check_temporary_folder)
  get_property(tests DIRECTORY PROPERTY TESTS)
  list(REMOVE_ITEM tests temporary_folder_before temporary_folder_after)
  varnelle_test_properties(properties)
  foreach(test IN LISTS tests)
    set(pairs "${properties}")
    while(pairs)
      list(POP_FRONT pairs name value)
      set_property(TEST ${test} APPEND PROPERTY ${name} "${value}")
    endwhile()
  endforeach()
endfunction()

# A GoogleTest program; each test case becomes a CTest test, run through the emulator (Wine) when
# cross-compiling. Test programs load the module built beside them.
function(varnelle_add_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;LIBRARIES")
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE varnelle_test_support GTest::gtest_main ${ARG_LIBRARIES})
  varnelle_warnings(${name})
  # GoogleTest's header is about a third of each test file's compile time: a program of several
  # files parses it once, and every preset builds the tests again.
  list(LENGTH ARG_SOURCES files)
  if(files GREATER 3)
    target_precompile_headers(${name} PRIVATE <gtest/gtest.h>)
  endif()
  add_dependencies(${name} varnelle)
  varnelle_test_properties(properties)
  # A test that GoogleTest skips (GTEST_SKIP, with its reason in the output) is counted as
  # skipped, not passed.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS unit SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" ${properties}
  )
endfunction()

# A program that is its own test: exit status 0 passes. Arguments follow the target name.
function(varnelle_add_program_test name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;LIBRARIES;ARGS")
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
  varnelle_warnings(${name})
  add_dependencies(${name} varnelle)
  add_test(NAME ${name} COMMAND ${name} ${ARG_ARGS}
    WORKING_DIRECTORY "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
endfunction()

# A shell script that checks build output; runs on the build machine, never under the emulator.
function(varnelle_add_script_test name script)
  add_test(NAME ${name} COMMAND bash "${script}" ${ARGN})
endfunction()

# A Python script that checks the sources, or checks such a checker; runs on the build machine.
function(varnelle_add_python_test name script)
  add_test(NAME ${name} COMMAND Python3::Interpreter "${script}" ${ARGN})
endfunction()
