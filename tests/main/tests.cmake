quillfen_add_tests(program_tests ${CMAKE_CURRENT_LIST_DIR}/main_e2e_test.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/failures_e2e_test.cpp ${CMAKE_CURRENT_LIST_DIR}/links_e2e_test.cpp)
# A current directory on a read-only bind mount.
quillfen_label_tests(LABELS root TESTS ProgramTest.ABaudFileThatCannotBeCreatedReportsTheCreationsOwnError)
# Links given to another user.
quillfen_label_tests(LABELS root TESTS
  BbsLinkTest.AnotherUsersLinkInABbsFilesPlaceIsRefusedAndNamed
  BbsLinkTest.TheSysopsOwnLinksAreFollowed
  BbsLinkTest.ALinkOfTheDirectorysOwnerIsFollowed
  BbsLinkTest.AMatchWithoutRegardToCaseNeverGoesThroughAnotherUsersLink)
