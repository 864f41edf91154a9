add_executable(nodes_lock_holder ${CMAKE_CURRENT_LIST_DIR}/lock_holder.cpp)
quillfen_add_tests(nodes_tests ${CMAKE_CURRENT_LIST_DIR}/nodes_e2e_test.cpp)
add_dependencies(nodes_tests nodes_lock_holder)
target_compile_definitions(nodes_tests PRIVATE NODES_LOCK_HOLDER="$<TARGET_FILE:nodes_lock_holder>")
# A lock held for the whole wait of about a minute, or for most of it.
quillfen_label_tests(LABELS slow TESTS
  LockedNodeTest.AGrowthLockRefusedForTheWholeWaitNeverZerosARecord
  LockedNodeTest.AForeignLockOnTheGrowthHeld40SecondsIsWaitedOut
  LockedNodeTest.AWaitOfMoreThanTwoSecondsIsToldOnceOnATerminalAPipeOrAFile
  LockedNodeTest.AWaitWatchedOnATerminalIsToldAgainEveryTenSecondsAndAtItsEnd)

