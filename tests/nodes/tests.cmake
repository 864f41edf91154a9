add_executable(nodes_lock_holder ${CMAKE_CURRENT_LIST_DIR}/lock_holder.cpp)
quillfen_add_tests(nodes_tests ${CMAKE_CURRENT_LIST_DIR}/nodes_e2e_test.cpp)
add_dependencies(nodes_tests nodes_lock_holder)
target_compile_definitions(nodes_tests PRIVATE NODES_LOCK_HOLDER="$<TARGET_FILE:nodes_lock_holder>")

# The same node-file cases for QUILLFEN.COM in DOSBox (the harness of tests/dos).
quillfen_add_tests(nodes_dos_tests ${CMAKE_SOURCE_DIR}/tests/dos/nodes_dos_test.cpp)
target_link_libraries(nodes_dos_tests PRIVATE quillfen_dos_harness)
