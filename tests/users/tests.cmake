# Nodes that run as different users of one group, on a home set up as the README
# says: real users, made and removed by the test.
quillfen_add_tests(node_users_tests ${CMAKE_CURRENT_LIST_DIR}/node_users_test.cpp PROPERTIES LABELS root)
add_dependencies(node_users_tests tq2)
