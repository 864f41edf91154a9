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
