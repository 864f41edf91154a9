# Benchmarks print figures and are never run as tests.
include(${CMAKE_CURRENT_LIST_DIR}/concurrent_start.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/node_growth.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/pause.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/program_run.cmake)
# It runs DOS programs through the tests' DOS harness, which a build without
# its tests does not have.
if(TARGET quillfen_dos_harness)
  include(${CMAKE_CURRENT_LIST_DIR}/dos_cycles.cmake)
endif()
