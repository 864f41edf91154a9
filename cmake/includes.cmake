# The headers a source includes, each resolved as the compiler finds it, so a
# check that reads includes cannot be dodged by how one is spelt. Shared by the
# build checks that hold the core to its seam and to its layers.
#
# resolved_includes(ROOT SOURCE SPELT RESOLVED): for each include of SOURCE
# (a file under ROOT) of a header that could be the tree's own, SPELT gets the
# name as written and RESOLVED the same header relative to ROOT, or a path
# beginning "../" when it lies outside ROOT. A quoted name is looked for beside
# the including file first, as the compiler does, and from ROOT otherwise (the
# tree's one include directory); one that begins with "./" or "../" can only be
# beside it. A name in angle brackets is taken from ROOT when it begins with a
# folder of the tree's own (main, bbs, platform); others are the system's.
function(resolved_includes root source spelt_out resolved_out)
  file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  get_filename_component(folder "${source}" DIRECTORY)
  set(spelt "")
  set(resolved "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\"")
      set(name "${CMAKE_MATCH_1}")
      if(name MATCHES "^\\.\\.?/" OR EXISTS "${folder}/${name}")
        set(path "${folder}/${name}")
      else()
        set(path "${root}/${name}")
      endif()
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<((main|bbs|platform)/[^>]*)>")
      set(name "${CMAKE_MATCH_1}")
      set(path "${root}/${name}")
    else()
      continue()
    endif()
    cmake_path(NORMAL_PATH path)
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY "${root}" OUTPUT_VARIABLE relative)
    list(APPEND spelt "${name}")
    list(APPEND resolved "${relative}")
  endforeach()
  set(${spelt_out} "${spelt}" PARENT_SCOPE)
  set(${resolved_out} "${resolved}" PARENT_SCOPE)
endfunction()

# WRITTEN: "" when an include was written as it resolves, else how it was.
function(include_written spelt resolved out)
  if(spelt STREQUAL resolved)
    set(${out} "" PARENT_SCOPE)
  else()
    set(${out} ", written \"${spelt}\"" PARENT_SCOPE)
  endif()
endfunction()
