add_executable(bench_pause ${CMAKE_CURRENT_LIST_DIR}/pause.cpp)
target_link_libraries(bench_pause PRIVATE quillfen_test_machine quillfen_host)
set_target_properties(bench_pause PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
