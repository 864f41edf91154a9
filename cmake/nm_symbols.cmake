# The demangled names nm lists, one list entry each, read with NM; shared by the
# build checks that hold the core to its seam and its layers and keep the test
# machine out of the program.
# - undefined_symbols(OBJECT OUT): the symbols OBJECT needs from elsewhere;
# - defined_symbols(FILE OUT): the symbols FILE (an object, a program or an
#   archive) defines, each once.
function(nm_symbols file which out)
  execute_process(COMMAND ${NM} ${which} --demangle --format=just-symbols ${file}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${file}")
  endif()
  string(REGEX REPLACE "\n$" "" listing "${listing}")
  string(REPLACE "\n" ";" symbols "${listing}")
  set(${out} "${symbols}" PARENT_SCOPE)
endfunction()

function(undefined_symbols object out)
  nm_symbols("${object}" --undefined-only symbols)
  set(${out} "${symbols}" PARENT_SCOPE)
endfunction()

function(defined_symbols file out)
  nm_symbols("${file}" --defined-only symbols)
  list(REMOVE_DUPLICATES symbols)
  set(${out} "${symbols}" PARENT_SCOPE)
endfunction()
