quillfen_add_tests(runtime_tests ${CMAKE_CURRENT_LIST_DIR}/runtime_test.cpp ${CMAKE_CURRENT_LIST_DIR}/processor_test.cpp)
