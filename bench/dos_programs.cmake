# The DOS program of the benchmarks: the tick count that bench_dos_cycles reads.
quillfen_program(TICKS ${CMAKE_CURRENT_LIST_DIR}/dos_ticks.cpp)
