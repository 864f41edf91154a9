list(APPEND QUILLFEN_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/region_lock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shared_slots.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shared_transfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wait_notice.cpp)
