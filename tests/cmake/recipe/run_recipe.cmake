# Follows docs/ARCHITECTURE.md's "A new module of the core" on a copy of the
# tree, as written: a folder bbs/greeting with its sources.cmake, a line in
# cmake/core_modules.cmake, its state with an explicit initialiser called from
# the start-up order in main/main.cpp, the machine reached through platform.h
# alone. The copy must configure, build quillfen with the module in it, and
# pass the freestanding and layer checks; the same module reaching up a layer
# must then fail the layer check, naming it.
# Called with NM, SOURCE_DIR, WORK (a directory of its own in the build tree) and
# JOBS.
file(REMOVE_RECURSE "${WORK}")
set(tree "${WORK}/tree")
file(COPY "${SOURCE_DIR}/" DESTINATION "${tree}"
     PATTERN ".git" EXCLUDE PATTERN "build" EXCLUDE PATTERN "obj-*" EXCLUDE
     PATTERN "debian" EXCLUDE PATTERN "tests" EXCLUDE)
# The build takes the runner of real programs from tests/ even with the tests
# off; nothing else of tests/ is needed.
file(COPY "${SOURCE_DIR}/tests/CMakeLists.txt" DESTINATION "${tree}/tests")
file(COPY "${SOURCE_DIR}/tests/support" DESTINATION "${tree}/tests")
file(COPY "${SOURCE_DIR}/debian/changelog" DESTINATION "${tree}/debian")

function(fail what)
  message(FATAL_ERROR "${what}\n${ARGN}")
endfunction()

# The module: its state, its initialiser, a pause of the layer below it.
file(MAKE_DIRECTORY "${tree}/bbs/greeting")
file(WRITE "${tree}/bbs/greeting/greeting.h" [[
#pragma once

#include <cstdint>

namespace bbs::greeting {

extern uint16_t Greetings;

void InitGreeting();

}  // namespace bbs::greeting
]])
file(WRITE "${tree}/bbs/greeting/greeting.cpp" [[
#include "bbs/greeting/greeting.h"

#include "bbs/timing/timing.h"
#include "platform/platform.h"

namespace bbs::greeting {

uint16_t Greetings;

void InitGreeting() {
    Greetings = platform::LastError() == 0 ? 1 : 0;
}

}  // namespace bbs::greeting
]])
file(WRITE "${tree}/bbs/greeting/sources.cmake" [[
list(APPEND QUILLFEN_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/greeting.cpp)
]])

file(READ "${tree}/cmake/core_modules.cmake" modules)
string(REGEX REPLACE "\n([ \t]*)main:3" "\n\\1bbs/greeting:1\n\\1main:3" changed "${modules}")
if(changed STREQUAL modules)
  fail("cmake/core_modules.cmake has no line main:3 to add the module before")
endif()
file(WRITE "${tree}/cmake/core_modules.cmake" "${changed}")

file(READ "${tree}/main/main.cpp" program)
string(REPLACE "#include \"main/baud_record.h\"" "#include \"bbs/greeting/greeting.h\"\n#include \"main/baud_record.h\"" program "${program}")
string(REPLACE "    main::RunMainBody();" "    bbs::greeting::InitGreeting();\n    main::RunMainBody();" changed "${program}")
if(changed STREQUAL program)
  fail("main/main.cpp has no main::RunMainBody() in its start-up order")
endif()
file(WRITE "${tree}/main/main.cpp" "${changed}")

set(build "${WORK}/build")
execute_process(COMMAND ${CMAKE_COMMAND} -S "${tree}" -B "${build}" -G Ninja -DQUILLFEN_TARGET=host
                        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  fail("the tree with the new module did not configure" "${output}")
endif()

function(build)
  execute_process(COMMAND ${CMAKE_COMMAND} --build "${build}" -j ${JOBS} --target ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(status ${status} PARENT_SCOPE)
  set(output "${output}" PARENT_SCOPE)
endfunction()

build(quillfen freestanding_core core_layers)
if(NOT status EQUAL 0)
  fail("the tree with the new module did not build or failed a check" "${output}")
endif()
execute_process(COMMAND ${NM} --defined-only --demangle --format=just-symbols "${build}/quillfen"
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT symbols MATCHES "bbs::greeting::InitGreeting\\(\\)")
  fail("quillfen was built without the new module's initialiser")
endif()
message(STATUS "the new module bbs/greeting (layer 1) built into quillfen and passed both checks")

# The same module reaching up a layer, spelt from its own folder.
file(READ "${tree}/bbs/greeting/greeting.cpp" source)
string(REPLACE "#include \"bbs/timing/timing.h\"" "#include \"../config/config.h\"\n#include \"bbs/timing/timing.h\"" source "${source}")
file(WRITE "${tree}/bbs/greeting/greeting.cpp" "${source}")
build(core_layers)
if(status EQUAL 0)
  fail("the layer check passed the new module reaching up into bbs/config" "${output}")
endif()
string(REGEX REPLACE "[ \t\r\n]+" " " output "${output}")
if(NOT output MATCHES "bbs/greeting/greeting.cpp \\(bbs/greeting\\) includes bbs/config/config.h \\(bbs/config\\)")
  fail("the layer check failed without naming the new module's reach" "${output}")
endif()
message(STATUS "the new module reaching into bbs/config failed the layer check, named")
