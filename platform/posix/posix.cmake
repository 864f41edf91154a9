# The Linux program, its unit tests and the freestanding check of the core.

# The seam's path sizes on Linux: a home path as long as the system's path limit
# takes (PATH_MAX less its NUL), and room after it for the stored directories
# and a file name; a name the system finds too long is its error, never a cut.
add_compile_definitions(QUILLFEN_HOME_PATH_CAPACITY=4095 QUILLFEN_FILE_NAME_CAPACITY=4300)

# The asan preset: every host target with AddressSanitizer and UBSan, a finding
# fatal (so an end-to-end run ends with it, whatever its environment says).
option(QUILLFEN_SANITIZE "Build with -fsanitize=address,undefined" OFF)
if(QUILLFEN_SANITIZE)
  set(QUILLFEN_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${QUILLFEN_SANITIZER_FLAGS})
  add_link_options(${QUILLFEN_SANITIZER_FLAGS})
endif()

set(QUILLFEN_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)

# The core as the host tests and the Linux program use it.
add_library(quillfen_core STATIC ${QUILLFEN_CORE_SOURCES} ${QUILLFEN_RUNTIME_SOURCES})
target_include_directories(quillfen_core PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(quillfen_core PRIVATE ${QUILLFEN_WARNINGS})

add_library(quillfen_posix STATIC
  ${CMAKE_CURRENT_LIST_DIR}/clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interrupts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/start.cpp)
target_include_directories(quillfen_posix PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(quillfen_posix PRIVATE ${QUILLFEN_WARNINGS})

# The core and the machine under it, as one library for programs and tests.
add_library(quillfen_host INTERFACE)
target_link_libraries(quillfen_host INTERFACE
  -Wl,--start-group quillfen_core quillfen_posix -Wl,--end-group)

add_executable(quillfen ${CMAKE_CURRENT_LIST_DIR}/program.cpp)
target_link_libraries(quillfen PRIVATE quillfen_host)
# The C++ runtime linked in: loading it at every start would cost more than the
# whole run does (bench/program_run).
target_link_options(quillfen PRIVATE -static-libstdc++ -static-libgcc)
set_target_properties(quillfen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The core compiled as the DOS build compiles it, and proven to need nothing from
# outside but the seam and the four memory routines GCC may call: a libc call, an
# allocation or an exception in the core fails this target.
add_library(quillfen_core_freestanding OBJECT ${QUILLFEN_CORE_SOURCES} ${QUILLFEN_RUNTIME_SOURCES})
target_include_directories(quillfen_core_freestanding PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(quillfen_core_freestanding PRIVATE
  -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
  -fno-stack-protector -fno-pic -Werror ${QUILLFEN_WARNINGS})
# The sanitizers' run-time calls are not the seam: the check compiles without them.
if(QUILLFEN_SANITIZE)
  target_compile_options(quillfen_core_freestanding PRIVATE -fno-sanitize=all)
endif()
add_custom_target(freestanding_core ALL
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} "-DOBJECTS=$<TARGET_OBJECTS:quillfen_core_freestanding>"
          -P ${CMAKE_SOURCE_DIR}/cmake/check_freestanding.cmake
  DEPENDS quillfen_core_freestanding $<TARGET_OBJECTS:quillfen_core_freestanding>
  COMMAND_EXPAND_LISTS
  COMMENT "Checking that the core needs only the seam")

if(EXISTS ${CMAKE_SOURCE_DIR}/tools/tools.cmake)
  include(${CMAKE_SOURCE_DIR}/tools/tools.cmake)
endif()

enable_testing()
add_subdirectory(${CMAKE_SOURCE_DIR}/tests ${CMAKE_BINARY_DIR}/tests)
# Benchmarks print figures and are never run as tests; each lists its own target.
file(GLOB QUILLFEN_BENCHMARKS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cmake)
foreach(benchmark IN LISTS QUILLFEN_BENCHMARKS)
  include(${benchmark})
endforeach()
