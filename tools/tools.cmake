# The sysop tool tq2, the man pages, the install rules and the Debian package.
# Included by the Linux build from the top-level CMakeLists.txt.

include(GNUInstallDirs)

# tq2 takes every byte layout from the core's record headers, which are
# header-only: it links nothing of the core.
add_executable(tq2 ${CMAKE_CURRENT_LIST_DIR}/tq2/main.cpp)
target_include_directories(tq2 PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(tq2 PRIVATE ${QUILLFEN_WARNINGS})
# As quillfen: the package then needs no more than the C library.
target_link_options(tq2 PRIVATE -static-libstdc++ -static-libgcc)
set_target_properties(tq2 PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# Man pages go out compressed, as Debian keeps them.
set(QUILLFEN_MAN_PAGES quillfen.1 tq2.1)
set(QUILLFEN_MAN_OUTPUTS "")
find_program(QUILLFEN_GZIP gzip)
foreach(page IN LISTS QUILLFEN_MAN_PAGES)
  set(source ${CMAKE_CURRENT_LIST_DIR}/man/${page})
  if(QUILLFEN_GZIP)
    set(output ${CMAKE_BINARY_DIR}/man/${page}.gz)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${QUILLFEN_GZIP} -9 -n -c ${source} > ${output}
      DEPENDS ${source}
      COMMENT "Compressing the man page ${page}")
  else()
    set(output ${source})
  endif()
  list(APPEND QUILLFEN_MAN_OUTPUTS ${output})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${QUILLFEN_MAN_OUTPUTS})

install(TARGETS quillfen tq2 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${QUILLFEN_MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The DOS program is built by its own preset; it goes along when it is there at
# install time, and the Linux build never waits for it.
set(QUILLFEN_DOS_PROGRAM ${CMAKE_SOURCE_DIR}/build/dos/QUILLFEN.COM
    CACHE FILEPATH "QUILLFEN.COM to install under share/quillfen/dos when it exists")
install(FILES ${QUILLFEN_DOS_PROGRAM} DESTINATION ${CMAKE_INSTALL_DATADIR}/quillfen/dos
        RENAME QUILLFEN.COM OPTIONAL)

# cpack -G DEB
set(CPACK_PACKAGE_NAME quillfen)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quillfen Project")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "record the connection speed of a node of a TQ BBS")
set(CPACK_PACKAGE_DESCRIPTION
    "quillfen runs beside a multinode bulletin board system of the TQ family and\n"
    "records the connection speed configured for its node in BAUDRATE.TQ2.\n"
    "tq2 makes BBS homes and shows what CONFIG.TQ2, NODES.TQ2 and BAUDRATE.TQ2 hold.\n"
    "The MS-DOS program QUILLFEN.COM comes along when it was built.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_GENERATOR DEB)
# The build keeps its debug information; the package does not need it.
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Quillfen Project <quillfen@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Both programs link the C++ runtime in, so the C library is all they need; the
# one they were built against is the least they can run on.
execute_process(COMMAND getconf GNU_LIBC_VERSION OUTPUT_VARIABLE QUILLFEN_LIBC
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(QUILLFEN_LIBC MATCHES "^glibc ([0-9.]+)$")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${CMAKE_MATCH_1})")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
endif()
include(CPack)
