# The real-mode MS-DOS backend: QUILLFEN.COM and the DOS test programs are built
# on it with the toolchain of toolchain.cmake and the link script com.ld.

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Generic")
  message(FATAL_ERROR "QUILLFEN_TARGET=dos needs the DOS toolchain: cmake --preset dos")
endif()

# The seam's path sizes on DOS: a home path of 60 characters and a name of 79,
# what a DOS path can hold; the runtime's store of the file records' names, room
# for a dozen names of the longest kind. The screen is the program's only
# output, so the notices for the sysop have no place. A transfer piece of 1 KiB:
# the start-up code clears it with the rest of .bss, and the segment holds the
# stack and the heap too.
add_compile_definitions(QUILLFEN_HOME_PATH_CAPACITY=${QUILLFEN_DOS_HOME_PATH_CAPACITY} QUILLFEN_FILE_NAME_CAPACITY=79
                        QUILLFEN_NAME_SLOTS=16 QUILLFEN_NAME_POOL_SIZE=1024 QUILLFEN_NOTICES=0
                        QUILLFEN_TRANSFER_PIECE_BYTES=1024 QUILLFEN_BULK_STORAGE_APART=0
                        QUILLFEN_UNCLEARED_APART=1)

add_library(quillfen_backend OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interrupts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/start.cpp)
target_include_directories(quillfen_backend PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(quillfen_backend PRIVATE ${QUILLFEN_WARNINGS})
# The memory routines must not be turned back into calls of themselves.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/memory.cpp PROPERTIES
  COMPILE_OPTIONS "-fno-tree-loop-distribute-patterns;-fno-builtin")

# quillfen_program(NAME SOURCES...): NAME.COM in the build directory, from the
# sources given (one of them may define platform::ProgramMain; the core's main
# program does otherwise), the core, the runtime and this backend. NAME is a DOS
# name: at most eight characters, upper case.
function(quillfen_program name)
  string(LENGTH "${name}" length)
  if(length GREATER 8 OR NOT name MATCHES "^[A-Z0-9_]+$")
    message(FATAL_ERROR "quillfen_program: ${name} is not a DOS program name")
  endif()
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE quillfen_backend quillfen_runtime quillfen_core)
  target_compile_options(${name} PRIVATE ${QUILLFEN_WARNINGS})
  set_target_properties(${name} PROPERTIES SUFFIX ".COM" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${name}> -P ${CMAKE_SOURCE_DIR}/platform/dos/size.cmake
    VERBATIM)
endfunction()
