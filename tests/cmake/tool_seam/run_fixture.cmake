# Runs the tool seam check on a small object that needs the seam, an allowed
# backend name and two that are not allowed, with a list that also names one
# the object does not need; fails unless the check fails naming exactly the
# two and the unneeded one, and passes once the list is right.
# Called with CXX, NM, CHECK, FIXTURE and WORK.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(object "${WORK}/reaches_under.cpp.o")
execute_process(COMMAND ${CXX} -std=c++20 -c "${FIXTURE}/reaches_under.cpp" -o "${object}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the fixture's object did not compile")
endif()

function(check allowed)
  execute_process(COMMAND ${CMAKE_COMMAND} -DNM=${NM} -DTOOL=fixture -DOBJECTS=${object}
                          "-DALLOWED=${allowed}" -P ${CHECK}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  message("${output}")
  set(status ${status} PARENT_SCOPE)
  set(output "${output}" PARENT_SCOPE)
endfunction()

check("platform::posix::Resolve|platform::posix::HostPath")
if(status EQUAL 0)
  message(FATAL_ERROR "the tool seam check passed a tool that needs names off its list")
endif()
foreach(line IN ITEMS
    "needs platform::posix::ResolveCaseBlind\\(char\\*\\), which is neither"
    "needs platform::machine::Seek\\(unsigned short, unsigned int\\), which is neither"
    "platform::posix::HostPath is allowed but no longer needed")
  if(NOT output MATCHES "${line}")
    message(FATAL_ERROR "the tool seam check did not name: ${line}")
  endif()
endforeach()
foreach(kept IN ITEMS OpenExisting "Resolve\\(char const")
  if(output MATCHES "${kept}")
    message(FATAL_ERROR "the tool seam check refused what is allowed: ${kept}")
  endif()
endforeach()

check("platform::posix::Resolve|platform::posix::ResolveCaseBlind|platform::machine::Seek")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the tool seam check refused a tool that keeps to its list")
endif()
