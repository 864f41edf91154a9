# undefined_symbols(OBJECT OUT): the demangled names of the symbols OBJECT needs
# from elsewhere, one list entry each, read with NM. Shared by the build checks
# that hold the core to its seam and its layers.
function(undefined_symbols object out)
  execute_process(COMMAND ${NM} --undefined-only --demangle --format=posix ${object}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${object}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(symbols "")
  foreach(line IN LISTS lines)
    if(NOT line STREQUAL "")
      string(REGEX REPLACE " [A-Za-z] *.*$" "" symbol "${line}")
      list(APPEND symbols "${symbol}")
    endif()
  endforeach()
  set(${out} "${symbols}" PARENT_SCOPE)
endfunction()
