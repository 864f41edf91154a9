# Configures the tree as machines without some dependency would, and fails
# unless each case ends as it should:
# - clang without its libFuzzer runtime: a warning that names the package, no
#   fuzz target, the programs still configured;
# - no nlohmann-json: tq2 cannot be built, and the error names the package;
# - the tests switched off, or GoogleTest disabled as the package build does:
#   not a word about GoogleTest.
# Called with SOURCE_DIR and WORK (a directory of its own in the build tree).
find_program(CLANGXX NAMES clang++ clang++-14)
if(NOT CLANGXX)
  message(FATAL_ERROR "clang++ not found (apt-get install clang)")
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/empty")
# clang with a resource directory that holds no runtime links no fuzzer.
file(WRITE "${WORK}/clang-without-runtime" "#!/bin/sh\nexec '${CLANGXX}' -resource-dir='${WORK}/empty' \"$@\"\n")
file(CHMOD "${WORK}/clang-without-runtime" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

function(configure name)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK}/${name} -G Ninja
                          -DQUILLFEN_TARGET=host ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  # CMake wraps its messages where a path's length puts the line end.
  string(REGEX REPLACE "[ \t\r\n]+" " " output "${output}")
  set(status ${status} PARENT_SCOPE)
  set(output "${output}" PARENT_SCOPE)
endfunction()

function(fail what)
  message(FATAL_ERROR "${what}\n${output}")
endfunction()

configure(no-libfuzzer -DQUILLFEN_CLANGXX=${WORK}/clang-without-runtime)
if(NOT status EQUAL 0)
  fail("without the libFuzzer runtime the configure step failed")
endif()
if(NOT output MATCHES "cannot link a libFuzzer program \\(apt-get install libclang-rt-14-dev")
  fail("without the libFuzzer runtime no warning named it")
endif()
file(READ "${WORK}/no-libfuzzer/build.ninja" ninja)
string(FIND "${ninja}" "startup_fuzzer" fuzzer)
string(FIND "${ninja}" "build quillfen:" program)
string(FIND "${ninja}" "build tq2:" tool)
if(NOT fuzzer EQUAL -1)
  fail("without the libFuzzer runtime the fuzz target was still added")
endif()
if(program EQUAL -1 OR tool EQUAL -1)
  fail("without the libFuzzer runtime a program was left out")
endif()

configure(no-json -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON)
if(status EQUAL 0)
  fail("without nlohmann-json tq2 was configured all the same")
endif()
if(NOT output MATCHES "apt-get install nlohmann-json3-dev\\): tq2 cannot be built")
  fail("without nlohmann-json the error did not name the package")
endif()

# The tests switched off, and GoogleTest disabled as the package build does:
# the configure step succeeds without a word about GoogleTest, and nothing left
# in the build needs what only the tests bring. GoogleTest installed says
# nothing when it is looked for, so the build itself is read as well.
foreach(case IN ITEMS "no-tests;-DBUILD_TESTING=OFF;with the tests switched off"
                      "no-gtest;-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON;with GoogleTest disabled")
  list(GET case 0 name)
  list(GET case 1 option)
  list(GET case 2 what)
  configure(${name} ${option})
  if(NOT status EQUAL 0)
    fail("${what} the configure step failed")
  endif()
  if(output MATCHES "GoogleTest")
    fail("${what} GoogleTest was still looked for or reported missing")
  endif()
  file(READ "${WORK}/${name}/build.ninja" ninja)
  if(name STREQUAL "no-tests" AND ninja MATCHES "quillfen_test_support")
    fail("${what} the tests were configured all the same")
  endif()
  foreach(library IN ITEMS quillfen_dos_harness quillfen_test_support gtest)
    if(ninja MATCHES "-l${library}[ \n]")
      fail("${what} a target still links ${library}, which is not built")
    endif()
  endforeach()
endforeach()
