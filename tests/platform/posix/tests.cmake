quillfen_add_tests(posix_tests ${CMAKE_CURRENT_LIST_DIR}/errno_test.cpp)
