# The DOSBox harness's own programs: the screen dump and the probe of what
# DOSBox's DOS answers.
quillfen_dos_program(SCRDUMP ${CMAKE_CURRENT_LIST_DIR}/screen_dump.cpp)
quillfen_dos_program(DOSPROBE ${CMAKE_CURRENT_LIST_DIR}/dos_probe.cpp)
quillfen_dos_program(BRKPROBE ${CMAKE_CURRENT_LIST_DIR}/break_probe.cpp)
quillfen_dos_program(CTLTEXT ${CMAKE_CURRENT_LIST_DIR}/control_text.cpp)
