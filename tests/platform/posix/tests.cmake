quillfen_add_tests(posix_tests ${CMAKE_CURRENT_LIST_DIR}/errno_test.cpp ${CMAKE_CURRENT_LIST_DIR}/files_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/links_test.cpp)
