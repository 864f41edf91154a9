add_executable(bench_concurrent_start ${CMAKE_CURRENT_LIST_DIR}/concurrent_start.cpp)
target_compile_definitions(bench_concurrent_start PRIVATE
  QUILLFEN_BUILD_DIR="${CMAKE_BINARY_DIR}" QUILLFEN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
set_target_properties(bench_concurrent_start PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(bench_concurrent_start quillfen bench_reference_job)
target_include_directories(bench_concurrent_start PRIVATE ${CMAKE_SOURCE_DIR})
