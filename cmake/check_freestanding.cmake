# Fails when the core reaches past the seam. Two checks:
# - every symbol a core object (main/, bbs/) needs from outside the core is a name
#   the seam declares (platform::Name, with no namespace of the backends'
#   own under it) or a memory routine the compiler may emit calls to (and
#   memchr, which the runtime's name check asks for: the DOS backend has it
#   beside the others);
# - no core source includes anything under platform/ but platform/platform.h,
#   however the include is spelt.
# RUNTIME_OBJECTS, the runtime layer under the seam, may call the machine
# primitives (platform::machine::) and nothing else from outside.
set(seam "^platform::[A-Za-z_][A-Za-z_0-9]*(\\(|$)")
set(compiler "^(memcpy|memset|memmove|memcmp|memchr)$")
set(core "^(bbs::|main::)")
set(offending "")
# The object lists come joined by "|": a ";" would split them into arguments of
# their own, and all but the first would go unchecked.
string(REPLACE "|" ";" OBJECTS "${OBJECTS}")
string(REPLACE "|" ";" RUNTIME_OBJECTS "${RUNTIME_OBJECTS}")

include(${CMAKE_CURRENT_LIST_DIR}/nm_symbols.cmake)

function(check_objects objects allowed)
  foreach(object IN LISTS objects)
    undefined_symbols("${object}" symbols)
    foreach(symbol IN LISTS symbols)
      if(symbol MATCHES "${seam}" OR symbol MATCHES "${compiler}" OR symbol MATCHES "${allowed}")
        continue()
      endif()
      list(APPEND offending "${symbol} (${object})")
    endforeach()
  endforeach()
  set(offending "${offending}" PARENT_SCOPE)
endfunction()

check_objects("${OBJECTS}" "${core}")
check_objects("${RUNTIME_OBJECTS}" "^platform::machine::")

# The core's headers and sources, each include resolved as the compiler finds
# it, so "../../platform/posix/posix.h" counts as what it is.
include(${CMAKE_CURRENT_LIST_DIR}/includes.cmake)
file(GLOB_RECURSE sources "${SOURCE_DIR}/main/*.h" "${SOURCE_DIR}/main/*.cpp"
                          "${SOURCE_DIR}/bbs/*.h" "${SOURCE_DIR}/bbs/*.cpp")
foreach(source IN LISTS sources)
  resolved_includes("${SOURCE_DIR}" "${source}" spelt resolved)
  foreach(name header IN ZIP_LISTS spelt resolved)
    if(header MATCHES "^platform/" AND NOT header STREQUAL "platform/platform.h")
      include_written("${name}" "${header}" written)
      list(APPEND offending "#include ${header}${written} (${source})")
    endif()
  endforeach()
endforeach()

if(offending)
  list(JOIN offending "\n  " report)
  message(FATAL_ERROR "The core reaches past the seam:\n  ${report}")
endif()
