# Fails when a module of the core reaches up or sideways, or the platform
# reaches into the core. The layers, lowest first:
#
#   platform                 the seam and what is under it (runtime, backends)
#   bbs/timing  bbs/driver   the clocks and pauses; the text device
#   bbs/share                shared files: locks, transfers with retry, reports
#   bbs/config               CONFIG.TQ2 and the node files
#   main                     the program
#
# A module may use its own folder and the layers below its own, never one
# beside it or above it. Two checks hold this:
# - no source under SOURCE_DIR/platform, SOURCE_DIR/main or SOURCE_DIR/bbs
#   includes a header of a module it may not use;
# - no object in OBJECTS (joined by "|") needs a symbol in the namespace of a
#   module it may not use (bbs::name for bbs/name, main for main).
set(layer_of_platform -1)
set(layer_of_bbs/timing 0)
set(layer_of_bbs/driver 0)
set(layer_of_bbs/share 1)
set(layer_of_bbs/config 2)
set(layer_of_main 3)
set(modules platform bbs/timing bbs/driver bbs/share bbs/config main)
set(namespace_of_platform "platform")
set(namespace_of_main "main")
foreach(module IN ITEMS bbs/timing bbs/driver bbs/share bbs/config)
  string(REPLACE "/" "::" namespace_of_${module} "${module}")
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

file(GLOB_RECURSE sources "${SOURCE_DIR}/main/*.h" "${SOURCE_DIR}/main/*.cpp"
                          "${SOURCE_DIR}/bbs/*.h" "${SOURCE_DIR}/bbs/*.cpp"
                          "${SOURCE_DIR}/platform/*.h" "${SOURCE_DIR}/platform/*.cpp")
foreach(source IN LISTS sources)
  file(RELATIVE_PATH relative "${SOURCE_DIR}" "${source}")
  module_of("${relative}" module)
  if(module STREQUAL "")
    continue()
  endif()
  file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](main|bbs)/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[^\"<]*[\"<]([^\">]*)[\">].*$" "\\1" header "${line}")
    module_of("${header}" other)
    if(other STREQUAL "")
      list(APPEND offending "${relative} includes ${header}, which is in no module of the core")
      continue()
    endif()
    may_use(${module} ${other} allowed)
    if(NOT allowed)
      list(APPEND offending "${relative} (${module}) includes ${header} (${other})")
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
