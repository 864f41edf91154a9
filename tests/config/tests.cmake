quillfen_add_tests(config_tests ${CMAKE_CURRENT_LIST_DIR}/config_test.cpp)
