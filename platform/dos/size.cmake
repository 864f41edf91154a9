# Prints the size of a built .COM against the 16 KiB the program should fit in.
file(SIZE "${PROGRAM}" bytes)
get_filename_component(name "${PROGRAM}" NAME)
math(EXPR kib "(${bytes} + 1023) / 1024")
message(STATUS "${name}: ${bytes} bytes (${kib} KiB; goal at most 16 KiB)")
