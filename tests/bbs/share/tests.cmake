quillfen_add_tests(share_tests
  ${CMAKE_CURRENT_LIST_DIR}/transfer_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_errors_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/node_files_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/open_or_create_test.cpp)
# A file given a group this process is not in.
quillfen_label_tests(LABELS root TESTS NodeFilesTest.AChatFileCreatedInTheGroupsDirectoryIsTheGroupsToWrite)
# A link given to another user.
quillfen_label_tests(LABELS root TESTS OpenOrCreateTest.AnotherUsersLinkIsRefusedAtEachStep)
