# The pauses on a real DOS clock: TIMEPAUS.COM.
quillfen_program(TIMEPAUS ${CMAKE_CURRENT_LIST_DIR}/timing_dos.cpp)
