# The sysop tool tq2, the man pages and the install rules (the Debian package
# is built from debian/). Included by the Linux build from the top-level
# CMakeLists.txt.

include(GNUInstallDirs)

# tq2 takes every byte layout from the core's record headers, and asks the core
# itself what a run would do (the lookup plan's executor, the open of the
# configuration): it links the core beside the backend and the runtime.
add_executable(tq2
  ${CMAKE_CURRENT_LIST_DIR}/tq2/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tq2/help.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tq2/init.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tq2/set.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tq2/show.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tq2/check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tq2/options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tq2/fields.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tq2/files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tq2/reach.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tq2/replace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tq2/output.cpp)
target_include_directories(tq2 PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(tq2 PRIVATE ${QUILLFEN_WARNINGS})
target_compile_definitions(tq2 PRIVATE QUILLFEN_DOS_HOME_PATH_CAPACITY=${QUILLFEN_DOS_HOME_PATH_CAPACITY})
# tq2 is an ordinary C++ program and links the shared C++ library, as Debian
# wants of a packaged program: one copy on the system, security updates reach
# it. quillfen, which runs on every node start, needs the C library alone.
set_target_properties(tq2 PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# tq2 reads and writes its JSON with nlohmann-json, a header-only library: it is
# a build dependency of tq2 itself, not only of the tests.
find_package(nlohmann_json 3 QUIET)
if(NOT nlohmann_json_FOUND)
  message(FATAL_ERROR "nlohmann-json 3 not found (apt-get install nlohmann-json3-dev): tq2 cannot be built without it")
endif()
target_link_libraries(tq2 PRIVATE nlohmann_json::nlohmann_json)

# tq2 opens the BBS files through the same backend as quillfen, so that it finds
# a name exactly as quillfen does (see tq2/files.h).
target_link_libraries(tq2 PRIVATE -Wl,--start-group quillfen_core quillfen_backend quillfen_runtime -Wl,--end-group)

# What tq2 takes from under the seam, beside the seam itself: the posix
# backend's name resolution (so a name is found as quillfen finds it), its
# words for a DOS error, and the machine primitives for opens that must not
# wait or retry. tool_seam (cmake/check_tool_seam.cmake) fails the build when
# tq2 needs a name of the platform that is on neither; a new one goes here,
# with the reason it cannot be asked of the seam.
set(QUILLFEN_TQ2_BACKEND_NAMES
  platform::posix::Resolve                # a DOS name as the backend resolves it
  platform::posix::HostPath               # the same without the case-blind match
  platform::posix::DirectoryOf            # the directory the backend takes for a path
  platform::posix::SameNameIgnoringCase   # two names as DOS compares them
  platform::posix::DosErrorText           # the words for a DOS error number
  platform::posix::FindLockHolder         # the process that holds a lock, as quillfen names it
  platform::posix::MayFollowLink          # the one rule for following a link
  platform::posix::DescribeLinkRefusal    # and its words, as quillfen says them
  platform::posix::DescribeUser
  platform::machine::Open                 # an open for reading only, never waited on
  platform::machine::Create               # NODES.TQ2 made as quillfen makes its files
  platform::machine::Close
  platform::machine::Lock                 # the nodes' own growth guard over NODES.TQ2
  platform::machine::FindFirst)           # a directory entry with its attributes
list(JOIN QUILLFEN_TQ2_BACKEND_NAMES "|" QUILLFEN_TQ2_BACKEND_NAMES_JOINED)
add_custom_target(tool_seam ALL
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DTOOL=tq2
          "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:tq2>,|>"
          "-DALLOWED=${QUILLFEN_TQ2_BACKEND_NAMES_JOINED}"
          -P ${CMAKE_SOURCE_DIR}/cmake/check_tool_seam.cmake
  DEPENDS tq2 ${CMAKE_SOURCE_DIR}/cmake/check_tool_seam.cmake
  COMMENT "Checking that tq2 needs only the seam and its list of the backend's names"
  VERBATIM)

# The man pages name the project version and the date of the newest entry in
# debian/changelog, the release the pages describe; both are filled in here.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/debian/changelog)
file(STRINGS ${CMAKE_SOURCE_DIR}/debian/changelog QUILLFEN_CHANGELOG_LINES REGEX "^ -- ")
list(GET QUILLFEN_CHANGELOG_LINES 0 QUILLFEN_CHANGELOG_TRAILER)
if(NOT QUILLFEN_CHANGELOG_TRAILER MATCHES ">  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "debian/changelog: no date in the trailer line \"${QUILLFEN_CHANGELOG_TRAILER}\"")
endif()
set(QUILLFEN_DAY ${CMAKE_MATCH_1})
set(QUILLFEN_YEAR ${CMAKE_MATCH_3})
set(QUILLFEN_MONTHS Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND QUILLFEN_MONTHS ${CMAKE_MATCH_2} QUILLFEN_MONTH)
math(EXPR QUILLFEN_MONTH "${QUILLFEN_MONTH} + 1")
string(REGEX REPLACE "^([0-9])$" "0\\1" QUILLFEN_MONTH "${QUILLFEN_MONTH}")
string(REGEX REPLACE "^([0-9])$" "0\\1" QUILLFEN_DAY "${QUILLFEN_DAY}")
set(QUILLFEN_RELEASE_DATE "${QUILLFEN_YEAR}-${QUILLFEN_MONTH}-${QUILLFEN_DAY}")

# Man pages go out compressed, as Debian keeps them.
set(QUILLFEN_MAN_PAGES quillfen.1 tq2.1 quillfen-node.1)
set(QUILLFEN_MAN_OUTPUTS "")
find_program(QUILLFEN_GZIP gzip)
foreach(page IN LISTS QUILLFEN_MAN_PAGES)
  set(source ${CMAKE_BINARY_DIR}/man/${page})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/man/${page}.in ${source} @ONLY)
  if(QUILLFEN_GZIP)
    set(output ${CMAKE_BINARY_DIR}/man/${page}.gz)
    add_custom_command(OUTPUT ${output}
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
# A Linux node's start-up: quillfen for the node, then the node's program.
install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/examples/quillfen-node DESTINATION ${CMAKE_INSTALL_BINDIR})
# The systemd template of the same run, one instance per node; installed,
# never enabled. The Debian package puts it where its debhelper looks.
set(QUILLFEN_SYSTEMD_UNIT_DIR ${CMAKE_INSTALL_PREFIX}/lib/systemd/system CACHE PATH
    "Where quillfen@.service is installed; empty: not installed")
if(QUILLFEN_SYSTEMD_UNIT_DIR)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/examples/quillfen@.service DESTINATION ${QUILLFEN_SYSTEMD_UNIT_DIR})
endif()
install(FILES ${QUILLFEN_MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/completion/tq2
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# The DOS program is built by its own preset; it goes along when it is there at
# install time, and the Linux build never waits for it. Empty: never installed
# (the Debian package ships it in a package of its own).
set(QUILLFEN_INSTALL_DOS_PROGRAM ${CMAKE_SOURCE_DIR}/build/dos/QUILLFEN.COM
    CACHE FILEPATH "QUILLFEN.COM to install under share/quillfen/dos when it exists")
if(QUILLFEN_INSTALL_DOS_PROGRAM)
  install(FILES ${QUILLFEN_INSTALL_DOS_PROGRAM} DESTINATION ${CMAKE_INSTALL_DATADIR}/quillfen/dos
          RENAME QUILLFEN.COM OPTIONAL)
endif()
