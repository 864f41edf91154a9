# The check that holds the core's layers, on a tree that breaks them.
add_test(NAME core_layers_refuse_a_reach_upward
  COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER} -DNM=${CMAKE_NM}
          -DCHECK=${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake
          -DFIXTURE=${CMAKE_CURRENT_LIST_DIR}/fixture
          -DWORK=${CMAKE_BINARY_DIR}/tests/layers-fixture
          -P ${CMAKE_CURRENT_LIST_DIR}/run_fixture.cmake)
