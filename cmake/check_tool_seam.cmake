# Fails when a tool reaches under the seam further than it is allowed. Every
# name of the platform's namespaces that an object in OBJECTS (joined by "|")
# needs is either the seam's own (platform::Name, declared in
# platform/platform.h) or one of the backend's names in ALLOWED (joined by
# "|", each a qualified name without its parameters). A name on ALLOWED that no
# object needs any longer fails the check too, so the list says what the tool
# takes from the backend, no more.
# Called with NM, OBJECTS, ALLOWED and TOOL (its name, for the report).
include(${CMAKE_CURRENT_LIST_DIR}/nm_symbols.cmake)
set(seam "^platform::[A-Za-z_][A-Za-z_0-9]*(\\(|$)")
string(REPLACE "|" ";" OBJECTS "${OBJECTS}")
string(REPLACE "|" ";" ALLOWED "${ALLOWED}")

set(offending "")
set(used "")
foreach(object IN LISTS OBJECTS)
  undefined_symbols("${object}" symbols)
  list(FILTER symbols INCLUDE REGEX "^platform::")
  foreach(symbol IN LISTS symbols)
    if(symbol MATCHES "${seam}")
      continue()
    endif()
    string(REGEX REPLACE "\\(.*$" "" name "${symbol}")
    list(FIND ALLOWED "${name}" at)
    if(at EQUAL -1)
      get_filename_component(file "${object}" NAME)
      list(APPEND offending "${file} needs ${symbol}, which is neither the seam's nor allowed")
    else()
      list(APPEND used "${name}")
    endif()
  endforeach()
endforeach()
foreach(name IN LISTS ALLOWED)
  list(FIND used "${name}" at)
  if(at EQUAL -1)
    list(APPEND offending "${name} is allowed but no longer needed: take it off the list")
  endif()
endforeach()

if(offending)
  list(JOIN offending "\n  " report)
  message(FATAL_ERROR "${TOOL} reaches under the seam past its list:\n  ${report}")
endif()
list(REMOVE_DUPLICATES used)
list(LENGTH used count)
message(STATUS "${TOOL} needs the seam and ${count} allowed names of the backend")
