add_executable(bench_program_run ${CMAKE_CURRENT_LIST_DIR}/program_run.cpp)
target_link_libraries(bench_program_run PRIVATE quillfen_process)
target_compile_definitions(bench_program_run PRIVATE
  QUILLFEN_BUILD_DIR="${CMAKE_BINARY_DIR}" QUILLFEN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
set_target_properties(bench_program_run PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(bench_program_run quillfen bench_reference_job)
target_include_directories(bench_program_run PRIVATE ${CMAKE_SOURCE_DIR})

# The floor the ratio is read against: the same job in the fewest calls of the
# C library, linked as quillfen is (the C library alone).
add_executable(bench_reference_job ${CMAKE_CURRENT_LIST_DIR}/reference_job.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/entry.cpp)
target_include_directories(bench_reference_job PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(bench_reference_job PRIVATE ${QUILLFEN_WARNINGS})
target_link_options(bench_reference_job PRIVATE -Wl,--as-needed)
set_target_properties(bench_reference_job PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The fair floor: the same job in the fewest calls that keep every rule quillfen
# keeps on Linux, so that the ratio to it is the program's own cost.
add_executable(bench_fair_floor ${CMAKE_CURRENT_LIST_DIR}/fair_floor.cpp ${CMAKE_CURRENT_LIST_DIR}/entry.cpp)
target_include_directories(bench_fair_floor PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(bench_fair_floor PRIVATE ${QUILLFEN_WARNINGS})
target_link_options(bench_fair_floor PRIVATE -Wl,--as-needed)
set_target_properties(bench_fair_floor PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(bench_program_run bench_fair_floor)
