quillfen_add_tests(timing_tests ${CMAKE_CURRENT_LIST_DIR}/timing_test.cpp)
quillfen_add_tests(timing_realtime_tests ${CMAKE_CURRENT_LIST_DIR}/timing_realtime_test.cpp)
