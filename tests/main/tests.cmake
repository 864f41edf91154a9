quillfen_add_tests(program_tests ${CMAKE_CURRENT_LIST_DIR}/main_e2e_test.cpp)
