# QUILLFEN.COM and the DOS test programs: the core and the shared runtime built
# for real mode on the backend in this folder (toolchain.cmake, com.ld).

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Generic")
  message(FATAL_ERROR "QUILLFEN_TARGET=dos needs the DOS toolchain: cmake --preset dos")
endif()

# The seam's path sizes on DOS: a home path of 60 characters and a name of 79,
# what a DOS path can hold.
add_compile_definitions(QUILLFEN_HOME_PATH_CAPACITY=60 QUILLFEN_FILE_NAME_CAPACITY=79)

set(QUILLFEN_DOS_WARNINGS -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)

# The backend and the runtime layer: every program links all of it.
add_library(quillfen_dos_backend OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interrupts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/start.cpp
  ${QUILLFEN_RUNTIME_SOURCES})
target_include_directories(quillfen_dos_backend PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(quillfen_dos_backend PRIVATE ${QUILLFEN_DOS_WARNINGS})
# The memory routines must not be turned back into calls of themselves.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/memory.cpp PROPERTIES
  COMPILE_OPTIONS "-fno-tree-loop-distribute-patterns;-fno-builtin")

# The core as an archive: a program takes only the members it needs, so a test
# program with its own ProgramMain does not pull in the main program's.
add_library(quillfen_dos_core STATIC ${QUILLFEN_CORE_SOURCES})
target_include_directories(quillfen_dos_core PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(quillfen_dos_core PRIVATE ${QUILLFEN_DOS_WARNINGS})

# quillfen_dos_program(NAME SOURCES...): NAME.COM beside QUILLFEN.COM, from the
# sources given (one of them defines platform::ProgramMain), the core and the
# backend. NAME is a DOS name: at most eight characters, upper case.
function(quillfen_dos_program name)
  string(LENGTH "${name}" length)
  if(length GREATER 8 OR NOT name MATCHES "^[A-Z0-9_]+$")
    message(FATAL_ERROR "quillfen_dos_program: ${name} is not a DOS program name")
  endif()
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE quillfen_dos_backend quillfen_dos_core)
  target_compile_options(${name} PRIVATE ${QUILLFEN_DOS_WARNINGS})
  set_target_properties(${name} PROPERTIES SUFFIX ".COM" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${name}> -P ${CMAKE_SOURCE_DIR}/platform/dos/size.cmake
    VERBATIM)
endfunction()

quillfen_dos_program(QUILLFEN)

# The DOS programs of the test areas: each area may list its own in a file
# dos_programs.cmake (the DOSBox harness's screen dump and probe among them).
file(GLOB QUILLFEN_DOS_TEST_PROGRAMS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*/dos_programs.cmake)
foreach(programs IN LISTS QUILLFEN_DOS_TEST_PROGRAMS)
  include(${programs})
endforeach()
