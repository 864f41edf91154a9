# The start-up fuzz target: libFuzzer through Debian's clang, with AddressSanitizer
# and UBSan, on the core and the posix backend as the Linux program builds them.
# The suite runs it for a few seconds from a fixed seed on the corpus kept here.
# The host build makes it with the sanitizers already; the asan build leaves it out.
if(QUILLFEN_SANITIZE)
  return()
endif()
find_program(QUILLFEN_CLANGXX NAMES clang++ clang++-14)
if(NOT QUILLFEN_CLANGXX)
  message(WARNING "clang++ not found (apt-get install clang): the fuzz target is not built")
  return()
endif()
# clang links a fuzzer only with its libFuzzer runtime, a package of its own: a
# small one is linked here first, once per build tree.
if(NOT DEFINED QUILLFEN_LIBFUZZER_LINKS)
  set(probe_dir ${CMAKE_BINARY_DIR}/libfuzzer-probe)
  file(WRITE ${probe_dir}/probe.cpp [[
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
]])
  execute_process(COMMAND ${QUILLFEN_CLANGXX} -fsanitize=fuzzer,address,undefined ${probe_dir}/probe.cpp
                          -o ${probe_dir}/probe
                  RESULT_VARIABLE probe_status OUTPUT_QUIET ERROR_QUIET)
  if(probe_status EQUAL 0)
    set(QUILLFEN_LIBFUZZER_LINKS ON CACHE BOOL "clang++ links a libFuzzer program")
  else()
    set(QUILLFEN_LIBFUZZER_LINKS OFF CACHE BOOL "clang++ links a libFuzzer program")
  endif()
endif()
if(NOT QUILLFEN_LIBFUZZER_LINKS)
  message(WARNING "${QUILLFEN_CLANGXX} cannot link a libFuzzer program (apt-get install libclang-rt-14-dev, "
                  "the libFuzzer runtime of Debian 12's clang): the fuzz target is not built")
  return()
endif()

get_target_property(quillfen_posix_sources quillfen_backend SOURCES)
set(quillfen_fuzz_sources ${QUILLFEN_CORE_SOURCES} ${QUILLFEN_RUNTIME_SOURCES} ${quillfen_posix_sources}
    ${CMAKE_SOURCE_DIR}/platform/posix/testing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/startup_fuzz.cpp)
list(TRANSFORM QUILLFEN_SEAM_DEFINITIONS PREPEND -D OUTPUT_VARIABLE quillfen_fuzz_definitions)
set(quillfen_fuzzer ${CMAKE_BINARY_DIR}/tests/startup_fuzzer)
add_custom_command(OUTPUT ${quillfen_fuzzer}
  COMMAND ${QUILLFEN_CLANGXX} -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined
          -fno-sanitize-recover=all -I${CMAKE_SOURCE_DIR} -I${CMAKE_BINARY_DIR}/generated
          ${quillfen_fuzz_definitions}
          ${quillfen_fuzz_sources} -o ${quillfen_fuzzer}
  DEPENDS ${quillfen_fuzz_sources}
  COMMENT "Building the start-up fuzz target with clang"
  VERBATIM)
add_custom_target(startup_fuzz ALL DEPENDS ${quillfen_fuzzer})

# New inputs go into the build tree, never into the corpus of the repository.
set(quillfen_fuzz_work ${CMAKE_BINARY_DIR}/tests/fuzz-corpus)
add_test(NAME startup_fuzz
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
          ${quillfen_fuzzer} -seed=1 -max_total_time=5 -timeout=20 -rss_limit_mb=1024
          -artifact_prefix=${CMAKE_BINARY_DIR}/tests/fuzz-
          ${quillfen_fuzz_work} ${CMAKE_CURRENT_LIST_DIR}/corpus)
set_tests_properties(startup_fuzz PROPERTIES FIXTURES_REQUIRED startup_fuzz_corpus LABELS slow)
add_test(NAME startup_fuzz_corpus_dir
  COMMAND ${CMAKE_COMMAND} -DDIR=${quillfen_fuzz_work} -P ${CMAKE_CURRENT_LIST_DIR}/fresh_dir.cmake)
set_tests_properties(startup_fuzz_corpus_dir PROPERTIES FIXTURES_SETUP startup_fuzz_corpus)
