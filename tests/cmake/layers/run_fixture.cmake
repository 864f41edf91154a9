# Runs the layer check on a small tree that breaks each rule once and keeps it
# once, and fails unless the check fails naming exactly the broken ones.
# Called with CXX, NM, CHECK (the layer check), FIXTURE and WORK (a directory
# of its own in the build tree).
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/bbs/timing")
set(object "${WORK}/bbs/timing/calls_up.cpp.o")
execute_process(COMMAND ${CXX} -std=c++20 -c "${FIXTURE}/bbs/timing/calls_up.cpp" -o "${object}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the fixture's object did not compile")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -DNM=${NM} -DSOURCE_DIR=${FIXTURE} -DOBJECTS=${object} -P ${CHECK}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
message("${output}")
if(status EQUAL 0)
  message(FATAL_ERROR "the layer check passed a tree that breaks its layers")
endif()
set(expected
  "bbs/timing/reaches_up.cpp \\(bbs/timing\\) includes bbs/config/config.h \\(bbs/config\\)"
  "bbs/share/reaches_main.cpp \\(bbs/share\\) includes main/console.h \\(main\\)"
  "bbs/driver/beside.cpp \\(bbs/driver\\) includes bbs/timing/pauses.h \\(bbs/timing\\)"
  "platform/posix/reaches_core.cpp \\(platform\\) includes bbs/share/region_lock.h \\(bbs/share\\)"
  "calls_up.cpp.o \\(bbs/timing\\) calls bbs::config::OpenBbsFiles\\(\\) \\(bbs/config\\)"
  # The same reaches spelt relative to the including file's folder.
  "bbs/timing/dotdot_up.cpp \\(bbs/timing\\) includes bbs/config/lookup_plan.h \\(bbs/config\\), written \"\\.\\./config/lookup_plan.h\""
  "bbs/share/relative_up.cpp \\(bbs/share\\) includes main/console.h \\(main\\), written \"\\.\\./\\.\\./main/console.h\""
  "bbs/driver/outside.cpp includes \\.\\./outside.h, written \"\\.\\./\\.\\./\\.\\./outside.h\", which is outside the tree")
foreach(line IN LISTS expected)
  if(NOT output MATCHES "${line}")
    message(FATAL_ERROR "the layer check did not name: ${line}")
  endif()
endforeach()
foreach(kept IN ITEMS within.cpp top.cpp own_folder.cpp "bbs/config/config.h includes" "reaches_main.cpp \\(bbs/share\\) includes bbs/timing"
                      "beside.cpp \\(bbs/driver\\) includes bbs/driver")
  if(output MATCHES "${kept}")
    message(FATAL_ERROR "the layer check refused what the layers allow: ${kept}")
  endif()
endforeach()
