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
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS unit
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
