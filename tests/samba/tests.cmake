# A BBS home served by a real smbd on a loopback port, with SMB nodes (impacket)
# beside runs of quillfen. Debian's own interpreter, since python3-impacket is
# installed for it; the tests fail, and do not skip, when it, impacket or smbd
# is missing (the README's test command installs samba and python3-impacket).
find_program(QUILLFEN_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)

foreach(scenario GrowthBesidePeers PeersInALoop LocalNodeHolds QuillfenWaitsForAPeer)
  add_test(NAME samba_${scenario}
    COMMAND ${QUILLFEN_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/samba_test.py ${scenario})
  set_tests_properties(samba_${scenario} PROPERTIES
    TIMEOUT 300
    ENVIRONMENT "QUILLFEN=$<TARGET_FILE:quillfen>;TQ2=$<TARGET_FILE:tq2>;QUILLFEN_README=${CMAKE_SOURCE_DIR}/README.md;PYTHONDONTWRITEBYTECODE=1")
endforeach()
