# A BBS home served by a real smbd on a loopback port, with SMB nodes (impacket)
# beside runs of quillfen. Debian's own interpreter runs them, since
# python3-impacket is installed for it. They fail, and do not skip, when smbd or
# impacket is missing: one test, samba_setup, says which, and the scenarios are
# then not run at all.
find_program(QUILLFEN_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(QUILLFEN_SMBD /usr/sbin/smbd)
set(QUILLFEN_SMBPASSWD /usr/bin/smbpasswd)

add_test(NAME samba_setup
  COMMAND ${CMAKE_COMMAND} -DPYTHON=${QUILLFEN_SYSTEM_PYTHON} -DSMBD=${QUILLFEN_SMBD}
          -DSMBPASSWD=${QUILLFEN_SMBPASSWD} -P ${CMAKE_CURRENT_LIST_DIR}/check_samba.cmake)
set_tests_properties(samba_setup PROPERTIES FIXTURES_SETUP samba LABELS samba)

foreach(scenario NoClientCaches FilesMadeOverSmb GrowthBesidePeers PeersInALoop LocalNodeHolds QuillfenWaitsForAPeer
                 DosClientLogins)
  add_test(NAME samba_${scenario}
    COMMAND ${QUILLFEN_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/samba_test.py ${scenario})
  set_tests_properties(samba_${scenario} PROPERTIES
    FIXTURES_REQUIRED samba
    LABELS samba
    TIMEOUT 300
    ENVIRONMENT "QUILLFEN=$<TARGET_FILE:quillfen>;TQ2=$<TARGET_FILE:tq2>;QUILLFEN_README=${CMAKE_SOURCE_DIR}/README.md;SMBD=${QUILLFEN_SMBD};SMBPASSWD=${QUILLFEN_SMBPASSWD};PYTHONDONTWRITEBYTECODE=1")
endforeach()
# A node that waits out a peer's lock for seconds.
quillfen_label_tests(LABELS slow TESTS samba_QuillfenWaitsForAPeer)
