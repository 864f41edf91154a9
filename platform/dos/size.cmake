# Prints the size of a built .COM against the 16 KiB a program should fit in, and
# fails the build when QUILLFEN.COM itself does not: the DOS machines that run
# the BBS give it no more.
file(SIZE "${PROGRAM}" bytes)
get_filename_component(name "${PROGRAM}" NAME)
set(limit 16384)
math(EXPR headroom "${limit} - ${bytes}")
message(STATUS "${name}: ${bytes} bytes of at most ${limit} (headroom ${headroom})")
if(name STREQUAL "QUILLFEN.COM" AND bytes GREATER limit)
  file(REMOVE "${PROGRAM}")
  message(FATAL_ERROR "QUILLFEN.COM is ${bytes} bytes, more than its ${limit}")
endif()
