# The build on machines without a test dependency, configured for real.
add_test(NAME configure_without_test_dependencies
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          -DWORK=${CMAKE_BINARY_DIR}/tests/configure-cases
          -P ${CMAKE_CURRENT_LIST_DIR}/test_dependencies.cmake)
