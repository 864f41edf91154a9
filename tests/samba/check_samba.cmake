# Fails, once and plainly, when the Samba tests cannot run: smbd or smbpasswd
# (Debian's samba), or Debian's python3 with impacket (python3-impacket), is
# missing. Called with PYTHON, SMBD and SMBPASSWD.
set(missing "")
foreach(program SMBD SMBPASSWD)
  if(NOT EXISTS "${${program}}")
    list(APPEND missing "${${program}} is missing (apt-get install samba).\n")
  endif()
endforeach()
if(NOT PYTHON OR NOT EXISTS "${PYTHON}")
  list(APPEND missing "Debian's python3 is missing (apt-get install python3-impacket, then configure again).\n")
else()
  execute_process(COMMAND ${PYTHON} -c "import impacket.smbconnection"
                  RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
  if(failed)
    list(APPEND missing "${PYTHON} cannot import impacket (apt-get install python3-impacket).\n")
  endif()
endif()
if(missing)
  list(JOIN missing "" report)
  message(FATAL_ERROR "${report}The Samba tests are not run.")
endif()
