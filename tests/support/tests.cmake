add_library(quillfen_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/support.cpp)
target_link_libraries(quillfen_test_support PUBLIC quillfen_test_machine quillfen_host quillfen_process GTest::gtest)
target_include_directories(quillfen_test_support PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_definitions(quillfen_test_support PUBLIC
  QUILLFEN_BUILD_DIR="${CMAKE_BINARY_DIR}" QUILLFEN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

# quillfen_add_tests(NAME SOURCES... [PROPERTIES name value...]): one GoogleTest
# binary, each test a ctest case with those properties. End-to-end binaries
# depend on the program they run.
function(quillfen_add_tests name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PROPERTIES")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE quillfen_test_support GTest::gtest_main)
  add_dependencies(${name} quillfen)
  if(arg_PROPERTIES)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES ${arg_PROPERTIES})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30)
  endif()
endfunction()

# The labels that pick the tests an inner loop can leave out, each test's
# properties or a quillfen_label_tests call beside where it is added:
#   dos    runs a program in DOSBox (needs the dos build)
#   samba  serves a home from a real smbd
#   root   shows what it shows only as root (real users, mounts, ownership);
#          without root it skips, saying so
#   slow   takes five seconds or more (a lock held for its whole wait, the
#          package build)
# ctest --preset host -LE 'dos|samba|slow' is the quick run; the full run
# takes every test.
set(QUILLFEN_TEST_LABELS dos samba root slow)

# quillfen_label_tests(LABELS label... TESTS name...): gives each test NAME the
# labels, a test added with add_test or a GoogleTest case (Suite.Name). A
# GoogleTest case exists only once its binary is built and listed, so its
# labels are set as ctest reads the tests, from test_labels.cmake, after every
# binary's own list; test_labels_name_real_tests fails when a name is not a test.
function(quillfen_label_tests)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "LABELS;TESTS")
  foreach(label IN LISTS arg_LABELS)
    if(NOT label IN_LIST QUILLFEN_TEST_LABELS)
      message(FATAL_ERROR "quillfen_label_tests: ${label} is none of ${QUILLFEN_TEST_LABELS}")
    endif()
  endforeach()
  foreach(name IN LISTS arg_TESTS)
    if(TEST ${name})
      set_property(TEST ${name} APPEND PROPERTY LABELS ${arg_LABELS})
    else()
      list(JOIN arg_LABELS ";" labels)
      set_property(GLOBAL APPEND_STRING PROPERTY QUILLFEN_CASE_LABELS
                   "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${labels}]==])\n")
      set_property(GLOBAL APPEND PROPERTY QUILLFEN_LABELLED_CASES "${name}")
    endif()
  endforeach()
endfunction()

# Written once every area has added its tests (tests/CMakeLists.txt calls it).
function(quillfen_write_case_labels)
  get_property(labels GLOBAL PROPERTY QUILLFEN_CASE_LABELS)
  get_property(cases GLOBAL PROPERTY QUILLFEN_LABELLED_CASES)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/test_labels.cmake)
  file(WRITE ${file} "# The labels of single GoogleTest cases (quillfen_label_tests).\n${labels}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  list(JOIN cases "|" cases)
  add_test(NAME test_labels_name_real_tests
    COMMAND ${CMAKE_COMMAND} -DCTEST=${CMAKE_CTEST_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
            "-DCASES=${cases}" "-DLABELS=${QUILLFEN_TEST_LABELS}"
            -P ${CMAKE_SOURCE_DIR}/tests/support/check_labels.cmake)
endfunction()
