quillfen_add_tests(timing_tests ${CMAKE_CURRENT_LIST_DIR}/timing_test.cpp)
quillfen_add_tests(timing_realtime_tests ${CMAKE_CURRENT_LIST_DIR}/timing_realtime_test.cpp)

# The same pauses on DOSBox's clocks (the harness of tests/platform/dos).
quillfen_add_tests(timing_dos_tests ${CMAKE_CURRENT_LIST_DIR}/timing_on_dos_test.cpp PROPERTIES ${QUILLFEN_DOS_TEST_PROPERTIES})
target_link_libraries(timing_dos_tests PRIVATE quillfen_dos_harness)
