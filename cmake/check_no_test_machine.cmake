# Fails when the Linux program carries any piece of the test machine. Two checks:
# - the test machine's library defines its pieces (the stale handles, the
#   allocation limits, the interrupt vectors and the count of enables), so that
#   a piece that has moved back into the backend is noticed;
# - no name the test machine's library defines is in the program.
# Called with NM, PROGRAM (the Linux program) and TEST_MACHINE (its library).
include(${CMAKE_CURRENT_LIST_DIR}/nm_symbols.cmake)

# The names of the platform's namespaces that FILE defines.
function(platform_names file out)
  defined_symbols("${file}" symbols)
  list(FILTER symbols INCLUDE REGEX "^platform::")
  set(${out} "${symbols}" PARENT_SCOPE)
endfunction()

platform_names("${TEST_MACHINE}" machine)
platform_names("${PROGRAM}" program)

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
