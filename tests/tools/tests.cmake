# tq2, quillfen's --help and --version, the version everywhere, and the Debian package.
# They read tq2's JSON with nlohmann-json, which tq2 itself is built with
# (tools/tools.cmake found it).
quillfen_add_tests(tools_tests ${CMAKE_CURRENT_LIST_DIR}/tools_test.cpp ${CMAKE_CURRENT_LIST_DIR}/agreement_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/check_warnings_test.cpp ${CMAKE_CURRENT_LIST_DIR}/causes_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/options_test.cpp)
add_dependencies(tools_tests tq2 quillfen)
target_link_libraries(tools_tests PRIVATE nlohmann_json::nlohmann_json)
target_compile_definitions(tools_tests PRIVATE QUILLFEN_PROJECT_VERSION="${PROJECT_VERSION}")

# The version is written once, in CMakeLists.txt: the changelog must name it.
add_test(NAME tools_changelog_version
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/changelog_version_test.sh
          ${CMAKE_SOURCE_DIR}/debian/changelog ${PROJECT_VERSION})

# Builds both packages from a copy of the tree, runs lintian, unpacks them into a
# temporary root and runs what they hold; installs nothing.
# The package build is the same from every tree (debian/rules configures its
# own), so the asan tree leaves it out.
if(NOT QUILLFEN_SANITIZE)
  add_test(NAME tools_deb_package
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/deb_package_test.sh ${CMAKE_SOURCE_DIR} ${PROJECT_VERSION})
  set_tests_properties(tools_deb_package PROPERTIES TIMEOUT 900 LABELS slow)
endif()

# tq2's bash completion, as bash-completion loads it.
add_test(NAME tools_bash_completion
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/completion_test.sh ${CMAKE_SOURCE_DIR}/tools/completion/tq2)
# The same completion typed into an interactive bash on a terminal (Debian's
# python3-pexpect, hence the system's python3).
add_test(NAME tools_bash_completion_interactive
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/completion_interactive_test.py
          ${CMAKE_SOURCE_DIR}/tools/completion/tq2)

# The Linux examples: quillfen-node for two nodes, quillfen@.service verified by systemd.
add_test(NAME tools_examples
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/examples_test.sh ${CMAKE_SOURCE_DIR}/tools/examples ${CMAKE_BINARY_DIR})

# The DOS bundle of the dos build (QUILLFEN.COM, its texts and QUILLFEN.ZIP), as
# its check sees it, and the check refusing each fault of a damaged copy.
set(QUILLFEN_DOS_BUNDLE "${CMAKE_SOURCE_DIR}/build/dos/bundle" CACHE PATH
    "The DOS bundle directory of the dos build that tools_dos_bundle checks")
add_test(NAME tools_dos_bundle
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/dos_bundle_test.sh ${CMAKE_SOURCE_DIR}/tools/dos-bundle/check.sh
          ${QUILLFEN_DOS_BUNDLE} ${PROJECT_VERSION})
set_tests_properties(tools_dos_bundle PROPERTIES ${QUILLFEN_DOS_TEST_PROPERTIES})

# Two builds of the bundle with SOURCE_DATE_EPOCH make the same QUILLFEN.ZIP.
add_test(NAME tools_dos_bundle_reproducible
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/bundle_reproducible_test.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(tools_dos_bundle_reproducible PROPERTIES ${QUILLFEN_DOS_TEST_PROPERTIES})

# The bundle's NODE1.BAT and QUILLFEN.COM on a DOS machine, in DOSBox.
quillfen_add_tests(tools_dos_bundle_tests ${CMAKE_CURRENT_LIST_DIR}/dos_bundle_dos_test.cpp
  PROPERTIES ${QUILLFEN_DOS_TEST_PROPERTIES})
target_link_libraries(tools_dos_bundle_tests PRIVATE quillfen_dos_harness)
target_compile_definitions(tools_dos_bundle_tests PRIVATE QUILLFEN_DOS_BUNDLE="${QUILLFEN_DOS_BUNDLE}")

# tq2's edits of CONFIG.TQ2, against quillfen running meanwhile.
quillfen_add_tests(config_edit_tests ${CMAKE_CURRENT_LIST_DIR}/config_edit_test.cpp)
add_dependencies(config_edit_tests tq2 quillfen)
quillfen_label_tests(LABELS slow TESTS ConfigEditTest.NodesStartingWhileTheConfigurationIsEditedNeverReadAShortFile)
# Runs that wait out another program's lock for the whole minute.
quillfen_label_tests(LABELS slow TESTS AgreementTest.QuillfenFailsAfterItsWaitWhereCheckSaidSo)
# Real users made for the test, a FUSE mount, runs as another user, a
# read-only bind mount.
quillfen_label_tests(LABELS root TESTS
  OptionsTest.SetOnAReadOnlyFileSystemSaysSo
  ConfigEditTest.AnotherUsersConfigurationIsNotReplacedThroughAWritableDirectory
  CausesTest.AHomeThatCannotBeSearchedIsNotMissing
  CheckWarningTest.AHomeOnAFileSystemWhoseLocksStayLocalIsNamed
  CheckWarningTest.RunAsOneNodeUserCheckWarnsOfASharedFileTheGroupCannotWrite)

# The man pages: their examples run as written, apropos finds them.
add_test(NAME tools_man_pages
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/man_pages_test.sh ${CMAKE_BINARY_DIR})

# tq2's edits among other edits, kills, full disks, other users and nodes; the
# tests that make users or mount a tmpfs skip when not run as root.
quillfen_add_tests(tq2_edit_tests ${CMAKE_CURRENT_LIST_DIR}/edit_lock_test.cpp ${CMAKE_CURRENT_LIST_DIR}/reach_test.cpp)
add_dependencies(tq2_edit_tests tq2 quillfen)
quillfen_label_tests(LABELS slow TESTS
  EditLockTest.AnEditWaitsForTheLockThenChangesNothingWhileQuillfenNeverWaits
  EditLockTest.NodesBesideALoopOfInitEmptyingTheNodeFileAllSucceed
  EditLockTest.EmptyingTheNodeFileGivesUpOnAGuardHeldThroughoutAndKeepsEveryRecord
  Edits/EditKilledTest.AtEverySystemCallKeepsBothFilesWholeAndLeavesNothing/Set
  Edits/EditKilledTest.AtEverySystemCallKeepsBothFilesWholeAndLeavesNothing/InitForce
  Edits/EditKilledTest.AtEverySystemCallKeepsBothFilesWholeAndLeavesNothing/InitForceEmptyNodes)
# Real users made for the test, a tmpfs mounted, files given to other owners.
quillfen_label_tests(LABELS root TESTS
  EditLockTest.AnEditOnAFullFileSystemChangesNothing
  EditLockTest.TheReplacedFileKeepsItsOwnerOrIsNotReplaced
  SharedHomeTest.ANodeUsersLinkOrDirectoryNeverLeadsRootsEditOutside
  SharedHomeTest.TheSysopsOwnLinksStillWork
  SharedHomeTest.AnEditGoesOnlyThroughDirectoriesNoOtherUserMayChange
  SharedHomeTest.AUsersOwnGroupOfOneIsNoOtherUser
  SharedHomeTest.ShowDoesNotReadRootsFileThroughANodeUsersLink
  SharedHomeTest.ANodeUserSwappingTheHomeForALinkNeverGetsRootsEdit)
