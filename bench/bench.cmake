# Benchmarks print figures and are never run as tests.
include(${CMAKE_CURRENT_LIST_DIR}/node_growth.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/pause.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/program_run.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/dos_cycles.cmake)
