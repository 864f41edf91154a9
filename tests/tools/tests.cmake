# tq2, quillfen's --help and --version, and the Debian package.
quillfen_add_tests(tools_tests ${CMAKE_CURRENT_LIST_DIR}/tools_test.cpp)
add_dependencies(tools_tests tq2)
target_compile_definitions(tools_tests PRIVATE QUILLFEN_PROJECT_VERSION="${PROJECT_VERSION}")

# Builds the .deb and installs it into this machine with dpkg -i (root only).
add_test(NAME tools_deb_package
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/deb_package_test.sh
          ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR} ${PROJECT_VERSION} ${QUILLFEN_DOS_PROGRAM})
set_tests_properties(tools_deb_package PROPERTIES TIMEOUT 180)
