# Fails, once and plainly, when the DOS tests cannot run: the dos build or
# DOSBox is missing. Called with PROGRAM (the QUILLFEN.COM to test) and DOSBOX.
set(missing "")
if(NOT EXISTS "${PROGRAM}")
  list(APPEND missing "The DOS build is missing: ${PROGRAM} does not exist.\n"
       "  Build it first: cmake --preset dos && cmake --build --preset dos\n"
       "  (or set QUILLFEN_DOS_TEST_PROGRAM to the QUILLFEN.COM to test).")
endif()
if(NOT DOSBOX OR NOT EXISTS "${DOSBOX}")
  list(APPEND missing "DOSBox is missing (apt-get install dosbox, then configure again).")
endif()
if(missing)
  list(JOIN missing "" report)
  message(FATAL_ERROR "${report}\nThe DOS tests are not run.")
endif()
