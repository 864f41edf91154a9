quillfen_add_tests(locks_tests
  ${CMAKE_CURRENT_LIST_DIR}/growth_lock_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/growth_race_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interruption_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/region_lock_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shared_slots_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup_test.cpp)

