# The DOSBox harness's own programs: the screen dump and the probe of what
# DOSBox's DOS answers.
quillfen_program(SCRDUMP ${CMAKE_CURRENT_LIST_DIR}/screen_dump.cpp)
quillfen_program(DOSPROBE ${CMAKE_CURRENT_LIST_DIR}/dos_probe.cpp)
# How DOSBox raises Ctrl-C, and the console's control bytes on screen and redirected.
quillfen_program(BRKPROBE ${CMAKE_CURRENT_LIST_DIR}/break_probe.cpp)
quillfen_program(CTLTEXT ${CMAKE_CURRENT_LIST_DIR}/control_text.cpp)
# The driver and lock programs of the DOS tests, and the resident service they
# talk to (assembled on its own: it is no program of the core).
quillfen_program(DRVTEST ${CMAKE_CURRENT_LIST_DIR}/driver_program.cpp)

set(service_tsr ${CMAKE_BINARY_DIR}/SVCTSR.COM)
add_custom_command(OUTPUT ${service_tsr}
  COMMAND ${CMAKE_CXX_COMPILER} -m16 -c -x assembler-with-cpp
          ${CMAKE_CURRENT_LIST_DIR}/service_tsr.S -o ${CMAKE_BINARY_DIR}/service_tsr.o
  COMMAND ${CMAKE_LINKER} -m elf_i386 -Ttext=0x100 -e start --oformat binary
          ${CMAKE_BINARY_DIR}/service_tsr.o -o ${service_tsr}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/service_tsr.S
  VERBATIM)
add_custom_target(SVCTSR ALL DEPENDS ${service_tsr})
