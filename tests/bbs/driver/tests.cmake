quillfen_add_tests(driver_tests
  ${CMAKE_CURRENT_LIST_DIR}/service_driver_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_file_test.cpp)
