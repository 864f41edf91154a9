# The posix backend: the DOS contract on Linux, for the Linux program, and the
# machine that the tests replace piece by piece (testing.h).

# The seam's path sizes on Linux: a home path as long as the system's path limit
# takes (PATH_MAX less its NUL), and room after it for the stored directories
# and a file name; a name the system finds too long is its error, never a cut.
# Standard error is the notices' place. The runtime's store of the file
# records' names: a page holds the names of a run, and the rest, untouched,
# costs nothing; fifteen names of the longest kind fit. A transfer piece of
# 32 KiB: one system call moves 256 node records. Bulk storage lies apart, after
# the state every run uses (platform.h).
set(QUILLFEN_SEAM_DEFINITIONS QUILLFEN_HOME_PATH_CAPACITY=4095 QUILLFEN_FILE_NAME_CAPACITY=4300 QUILLFEN_NOTICES=1
    QUILLFEN_NAME_SLOTS=64 QUILLFEN_NAME_POOL_SIZE=65536 QUILLFEN_TRANSFER_PIECE_BYTES=32768
    QUILLFEN_BULK_STORAGE_APART=1 QUILLFEN_UNCLEARED_APART=0 QUILLFEN_FRAMES_APART=1)
add_compile_definitions(${QUILLFEN_SEAM_DEFINITIONS})

# The asan preset: every host target with AddressSanitizer and UBSan, a finding
# fatal (so an end-to-end run ends with it, whatever its environment says).
option(QUILLFEN_SANITIZE "Build with -fsanitize=address,undefined" OFF)
if(QUILLFEN_SANITIZE)
  set(QUILLFEN_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${QUILLFEN_SANITIZER_FLAGS})
  add_link_options(${QUILLFEN_SANITIZER_FLAGS})
endif()

add_library(quillfen_backend STATIC
  ${CMAKE_CURRENT_LIST_DIR}/clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/holders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interrupts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/links.cpp
  ${CMAKE_CURRENT_LIST_DIR}/names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/regions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/start.cpp)
target_include_directories(quillfen_backend PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(quillfen_backend PRIVATE ${QUILLFEN_WARNINGS})

# The test machine of testing.h, for the tests alone: the program never links it.
add_library(quillfen_test_machine STATIC ${CMAKE_CURRENT_LIST_DIR}/testing.cpp)
target_include_directories(quillfen_test_machine PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(quillfen_test_machine PRIVATE ${QUILLFEN_WARNINGS})

# quillfen_program(NAME): a Linux program of the core, the runtime and this
# backend, entered through program.cpp. It needs the C library alone: the code
# under it uses plain buffers, no exceptions and no iostreams, and the C++
# libraries the compiler driver names are dropped as not needed, so nothing of
# them is loaded at start (bench/program_run).
function(quillfen_program name)
  add_executable(${name} ${CMAKE_SOURCE_DIR}/platform/posix/program.cpp)
  target_link_libraries(${name} PRIVATE quillfen_host)
  target_compile_options(${name} PRIVATE ${QUILLFEN_WARNINGS})
  # The bulk storage laid out in the order a run touches it (storage.ld).
  target_link_options(${name} PRIVATE -Wl,--as-needed -Wl,-T,${CMAKE_SOURCE_DIR}/platform/posix/storage.ld)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/platform/posix/storage.ld)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()
