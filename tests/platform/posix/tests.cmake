quillfen_add_tests(posix_tests ${CMAKE_CURRENT_LIST_DIR}/errno_test.cpp ${CMAKE_CURRENT_LIST_DIR}/files_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/links_test.cpp ${CMAKE_CURRENT_LIST_DIR}/system_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/terminal_test.cpp)
# Links and directories given to other users.
quillfen_label_tests(LABELS root TESTS
  LinkRuleTest.ALinkIsFollowedOnlyWhenItsOwnerIsTheFollowerOrTheDirectorysOwner
  LinkRuleTest.EachLinkOfAChainIsHeldToTheRule
  LinkRuleTest.ACreateThroughALinkMakesTheTargetOnlyWhenTheLinkMayBeFollowed)
