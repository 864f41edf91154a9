quillfen_add_tests(config_tests ${CMAKE_CURRENT_LIST_DIR}/config_test.cpp ${CMAKE_CURRENT_LIST_DIR}/lookup_plan_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_rules_test.cpp)
