# Fails when a module of the core reaches up or sideways, or the platform
# reaches into the core. The modules and their layers are listed once, in
# cmake/core_modules.cmake; platform/ (the seam and what is under it) lies
# below them all.
#
# A module may use its own folder and the layers below its own, never one
# beside it or above it. Two checks hold this:
# - no source under SOURCE_DIR/platform or a module's folder includes a header
#   of a module it may not use, or a header in no module at all, however the
#   include is spelt (cmake/includes.cmake resolves it as the compiler does);
# - no object in OBJECTS (joined by "|") needs a symbol in the namespace of a
#   module it may not use (bbs::name for bbs/name, main for main).
include(${CMAKE_CURRENT_LIST_DIR}/core_modules.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/includes.cmake)

set(modules platform)
set(layer_of_platform -1)
set(namespace_of_platform "platform")
foreach(entry IN LISTS QUILLFEN_CORE_MODULES)
  if(NOT entry MATCHES "^([a-z_/]+):([0-9]+)$")
    message(FATAL_ERROR "cmake/core_modules.cmake: \"${entry}\" is not FOLDER:LAYER")
  endif()
  list(APPEND modules "${CMAKE_MATCH_1}")
  set(layer_of_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  string(REPLACE "/" "::" namespace_of_${CMAKE_MATCH_1} "${CMAKE_MATCH_1}")
endforeach()

# Whether module may use other.
function(may_use module other out)
  if(module STREQUAL other OR layer_of_${other} LESS layer_of_${module})
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The module a path lies in, or "" when it lies in none: the folder nearest the
# file counts, so a tree kept under a directory named like a module (/work/main)
# is no module.
function(module_of path out)
  set(found "")
  set(nearest -1)
  foreach(module IN LISTS modules)
    string(FIND "/${path}" "/${module}/" at REVERSE)
    if(at GREATER nearest)
      set(nearest ${at})
      set(found "${module}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(offending "")

set(patterns "")
foreach(module IN LISTS modules)
  list(APPEND patterns "${SOURCE_DIR}/${module}/*.h" "${SOURCE_DIR}/${module}/*.cpp")
endforeach()
file(GLOB_RECURSE sources ${patterns})
list(REMOVE_DUPLICATES sources)
foreach(source IN LISTS sources)
  file(RELATIVE_PATH relative "${SOURCE_DIR}" "${source}")
  module_of("${relative}" module)
  if(module STREQUAL "")
    continue()
  endif()
  resolved_includes("${SOURCE_DIR}" "${source}" spelt resolved)
  foreach(name header IN ZIP_LISTS spelt resolved)
    include_written("${name}" "${header}" written)
    if(header MATCHES "^\\.\\./")
      list(APPEND offending "${relative} includes ${header}${written}, which is outside the tree")
      continue()
    endif()
    module_of("${header}" other)
    if(other STREQUAL "")
      # A header of the system's or the compiler's, named in quotes: never
      # one of the tree's own folders.
      if(NOT header MATCHES "^(main|bbs|platform)/" AND NOT EXISTS "${SOURCE_DIR}/${header}")
        continue()
      endif()
      list(APPEND offending "${relative} includes ${header}${written}, which is in no module of the core")
      continue()
    endif()
    may_use(${module} ${other} allowed)
    if(NOT allowed)
      list(APPEND offending "${relative} (${module}) includes ${header} (${other})${written}")
    endif()
  endforeach()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/nm_symbols.cmake)
string(REPLACE "|" ";" OBJECTS "${OBJECTS}")
foreach(object IN LISTS OBJECTS)
  module_of("${object}" module)
  if(module STREQUAL "")
    continue()
  endif()
  undefined_symbols("${object}" symbols)
  foreach(symbol IN LISTS symbols)
    foreach(other IN LISTS modules)
      if(symbol MATCHES "^${namespace_of_${other}}::")
        may_use(${module} ${other} allowed)
        if(NOT allowed)
          get_filename_component(name "${object}" NAME)
          list(APPEND offending "${name} (${module}) calls ${symbol} (${other})")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(offending)
  list(JOIN offending "\n  " report)
  message(FATAL_ERROR "A module of the core reaches past its layer:\n  ${report}")
endif()
