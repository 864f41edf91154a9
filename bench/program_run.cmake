add_executable(bench_program_run ${CMAKE_CURRENT_LIST_DIR}/program_run.cpp)
target_link_libraries(bench_program_run PRIVATE quillfen_process)
target_compile_definitions(bench_program_run PRIVATE
  QUILLFEN_BUILD_DIR="${CMAKE_BINARY_DIR}" QUILLFEN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
set_target_properties(bench_program_run PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(bench_program_run quillfen)
target_include_directories(bench_program_run PRIVATE ${CMAKE_SOURCE_DIR})
