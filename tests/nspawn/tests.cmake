# The Debian package under a real systemd, booted in systemd-nspawn: needs
# root, mmdebstrap, systemd-container and the package registry, and skips
# saying which is missing. The container's root is kept in the build tree
# between runs. The asan tree leaves it out: it tests the package, which the
# sanitizers do not build.
if(NOT QUILLFEN_SANITIZE)
  add_test(NAME systemd_nspawn_package
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/nspawn_test.sh ${CMAKE_SOURCE_DIR} ${PROJECT_VERSION}
            ${CMAKE_BINARY_DIR}/tests/nspawn-cache $<TARGET_FILE:nodes_lock_holder>)
  set_tests_properties(systemd_nspawn_package PROPERTIES
    LABELS "root;slow" SKIP_RETURN_CODE 77 TIMEOUT 900)
endif()
