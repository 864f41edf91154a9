quillfen_add_tests(locks_tests
  ${CMAKE_CURRENT_LIST_DIR}/growth_lock_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/growth_race_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/region_lock_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shared_slots_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup_test.cpp)

# The driver and the locks in DOSBox (the harness of tests/dos).
quillfen_add_tests(locks_dos_tests ${CMAKE_SOURCE_DIR}/tests/dos/driver_dos_test.cpp)
target_link_libraries(locks_dos_tests PRIVATE quillfen_dos_harness)
