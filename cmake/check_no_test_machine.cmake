# Fails when the Linux program carries any piece of the test machine. Two checks:
# - the test machine's library defines its pieces (the stale handles, the
#   allocation limits, the interrupt vectors and the count of enables), so that
#   a piece that has moved back into the backend is noticed;
# - no name the test machine's library defines is in the program.
# Called with NM, PROGRAM (the Linux program) and TEST_MACHINE (its library).
function(defined_names file out)
  execute_process(COMMAND ${NM} --defined-only --demangle --format=posix ${file}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${file}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(names "")
  foreach(line IN LISTS lines)
    # "name type value size"; an archive's member headers end in ":".
    if(line MATCHES "^(platform::.*) [A-Za-z] [0-9a-f]*( [0-9a-f]*)?$")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

defined_names("${TEST_MACHINE}" machine)
defined_names("${PROGRAM}" program)

set(pieces StaleHandles MakeHandleStale AllocationLimit SetAllocationLimit SetAllocationFails
           Vectors SetInterruptVector EnableCount InterruptEnableCount)
set(problems "")
foreach(piece IN LISTS pieces)
  set(found FALSE)
  foreach(name IN LISTS machine)
    if(name MATCHES "::${piece}($|\\()")
      set(found TRUE)
      break()
    endif()
  endforeach()
  if(NOT found)
    list(APPEND problems "${piece} is not the test machine's")
  endif()
endforeach()

foreach(name IN LISTS machine)
  list(FIND program "${name}" at)
  if(NOT at EQUAL -1)
    list(APPEND problems "${name} is in ${PROGRAM}")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " report)
  message(FATAL_ERROR "The program carries the test machine:\n  ${report}")
endif()
list(LENGTH machine count)
message(STATUS "None of the test machine's ${count} names is in ${PROGRAM}")
