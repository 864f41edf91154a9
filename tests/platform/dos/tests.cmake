# The DOS tests: QUILLFEN.COM and the DOS test programs of the dos build, run in
# DOSBox. They fail, and do not skip, when the program or DOSBox is missing: one
# test, dos_build, says which is, and the DOS tests are then not run at all.
set(QUILLFEN_DOS_TEST_PROGRAM "${CMAKE_SOURCE_DIR}/build/dos/QUILLFEN.COM" CACHE FILEPATH
    "QUILLFEN.COM that the DOS tests run; the DOS test programs lie beside it")
find_program(QUILLFEN_DOSBOX dosbox)

add_test(NAME dos_build
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=${QUILLFEN_DOS_TEST_PROGRAM} -DDOSBOX=${QUILLFEN_DOSBOX}
          -P ${CMAKE_CURRENT_LIST_DIR}/check_dos_build.cmake)
set_tests_properties(dos_build PROPERTIES FIXTURES_SETUP dos_build LABELS dos)
# Every test area that runs DOS programs gives its tests these properties.
set(QUILLFEN_DOS_TEST_PROPERTIES FIXTURES_REQUIRED dos_build LABELS dos)

# The harness, for every test area that runs a DOS program of its own.
add_library(quillfen_dos_harness STATIC ${CMAKE_CURRENT_LIST_DIR}/harness.cpp)
target_link_libraries(quillfen_dos_harness PUBLIC quillfen_test_support)
target_compile_definitions(quillfen_dos_harness PRIVATE
  QUILLFEN_DOS_TEST_PROGRAM="${QUILLFEN_DOS_TEST_PROGRAM}" QUILLFEN_DOSBOX="${QUILLFEN_DOSBOX}")

quillfen_add_tests(dos_tests
  ${CMAKE_CURRENT_LIST_DIR}/program_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/probe_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/break_dos_test.cpp
  PROPERTIES ${QUILLFEN_DOS_TEST_PROPERTIES})
# The node-file cases, the resident driver and the locks, in DOSBox.
quillfen_add_tests(nodes_dos_tests ${CMAKE_CURRENT_LIST_DIR}/nodes_dos_test.cpp PROPERTIES ${QUILLFEN_DOS_TEST_PROPERTIES})
quillfen_add_tests(locks_dos_tests ${CMAKE_CURRENT_LIST_DIR}/driver_dos_test.cpp PROPERTIES ${QUILLFEN_DOS_TEST_PROPERTIES})
foreach(binary dos_tests nodes_dos_tests locks_dos_tests)
  target_link_libraries(${binary} PRIVATE quillfen_dos_harness)
endforeach()
