# The posix backend: the DOS contract on Linux, for the Linux program, and the
# machine that the tests replace piece by piece (testing.h).

add_library(quillfen_backend STATIC
  ${CMAKE_CURRENT_LIST_DIR}/clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interrupts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/start.cpp)
target_include_directories(quillfen_backend PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(quillfen_backend PRIVATE ${QUILLFEN_WARNINGS})

# quillfen_program(NAME): a Linux program of the core, the runtime and this
# backend, entered through program.cpp.
function(quillfen_program name)
  add_executable(${name} ${CMAKE_SOURCE_DIR}/platform/posix/program.cpp)
  target_link_libraries(${name} PRIVATE quillfen_host)
  # The C++ runtime linked in: loading it at every start would cost more than the
  # whole run does (bench/program_run).
  target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()
