# The build on machines without a test dependency, configured for real.
add_test(NAME configure_without_test_dependencies
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          -DWORK=${CMAKE_BINARY_DIR}/tests/configure-cases
          -P ${CMAKE_CURRENT_LIST_DIR}/test_dependencies.cmake)

# The test machine stays out of the program the package ships.
add_test(NAME program_carries_no_test_machine
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DPROGRAM=$<TARGET_FILE:quillfen>
          -DTEST_MACHINE=$<TARGET_FILE:quillfen_test_machine>
          -P ${CMAKE_SOURCE_DIR}/cmake/check_no_test_machine.cmake)

# The check that holds tq2 to the seam and its list of the backend's names, on
# an object that reaches past the list.
add_test(NAME tool_seam_refuses_a_name_off_the_list
  COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER} -DNM=${CMAKE_NM}
          -DCHECK=${CMAKE_SOURCE_DIR}/cmake/check_tool_seam.cmake
          -DFIXTURE=${CMAKE_CURRENT_LIST_DIR}/tool_seam
          -DWORK=${CMAKE_BINARY_DIR}/tests/tool-seam-fixture
          -P ${CMAKE_CURRENT_LIST_DIR}/tool_seam/run_fixture.cmake)

# The recipe for a new module of the core in docs/ARCHITECTURE.md, followed as
# written on a copy of the tree, built and checked.
add_test(NAME core_module_recipe
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          -DWORK=${CMAKE_BINARY_DIR}/tests/module-recipe -DJOBS=4
          -P ${CMAKE_CURRENT_LIST_DIR}/recipe/run_recipe.cmake)
