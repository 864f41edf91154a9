# The DOS bundle: what a DOS sysop copies to the BBS machine. QUILLFEN.COM with
# its README.TXT, the node batch file NODE1.BAT and the FILE_ID.DIZ of a BBS
# file area, and the same four files in QUILLFEN.ZIP. The text files are in DOS
# form: plain ASCII, CR LF line ends, 8.3 names. Included by the dos build.

set(QUILLFEN_BUNDLE_DIR ${CMAKE_BINARY_DIR}/bundle)
set(QUILLFEN_BUNDLE_TEXTS README.TXT NODE1.BAT FILE_ID.DIZ)

# The version comes from project(); the licence text from LICENSE, since the
# bundle travels on its own and the licence asks to go along with every copy.
# configure_file gives the template's own lines CR LF; the text put into it
# keeps what it had, so the licence is given its CRs here.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE QUILLFEN_LICENSE_TEXT)
string(REPLACE "\n" "\r\n" QUILLFEN_LICENSE_TEXT "${QUILLFEN_LICENSE_TEXT}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/README.TXT.in ${QUILLFEN_BUNDLE_DIR}/README.TXT
               @ONLY NEWLINE_STYLE CRLF)
configure_file(${CMAKE_CURRENT_LIST_DIR}/FILE_ID.DIZ.in ${QUILLFEN_BUNDLE_DIR}/FILE_ID.DIZ
               @ONLY NEWLINE_STYLE CRLF)
# Kept in CR LF form in the tree, as DOS's COMMAND.COM reads it.
configure_file(${CMAKE_SOURCE_DIR}/tools/examples/NODE1.BAT ${QUILLFEN_BUNDLE_DIR}/NODE1.BAT COPYONLY)

add_custom_command(OUTPUT ${QUILLFEN_BUNDLE_DIR}/QUILLFEN.COM
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:QUILLFEN> ${QUILLFEN_BUNDLE_DIR}/QUILLFEN.COM
  DEPENDS QUILLFEN
  VERBATIM)
set(QUILLFEN_BUNDLE_FILES ${QUILLFEN_BUNDLE_DIR}/QUILLFEN.COM)
foreach(text IN LISTS QUILLFEN_BUNDLE_TEXTS)
  list(APPEND QUILLFEN_BUNDLE_FILES ${QUILLFEN_BUNDLE_DIR}/${text})
endforeach()

# The archive: pack.cmake says how, and how SOURCE_DATE_EPOCH makes it the same
# on every build. Without zip the program and its texts are still built.
find_program(QUILLFEN_ZIP zip)
if(QUILLFEN_ZIP)
  set(QUILLFEN_BUNDLE_MEMBERS QUILLFEN.COM ${QUILLFEN_BUNDLE_TEXTS})
  # One argument, the names parted by commas: a list would be split apart.
  string(REPLACE ";" "," QUILLFEN_BUNDLE_MEMBER_LIST "${QUILLFEN_BUNDLE_MEMBERS}")
  add_custom_command(OUTPUT ${QUILLFEN_BUNDLE_DIR}/QUILLFEN.ZIP
    COMMAND ${CMAKE_COMMAND} -DZIP=${QUILLFEN_ZIP} -DFILES=${QUILLFEN_BUNDLE_MEMBER_LIST}
            -P ${CMAKE_CURRENT_LIST_DIR}/pack.cmake
    DEPENDS ${QUILLFEN_BUNDLE_FILES} ${CMAKE_CURRENT_LIST_DIR}/pack.cmake
    WORKING_DIRECTORY ${QUILLFEN_BUNDLE_DIR}
    COMMENT "Packing the DOS bundle into QUILLFEN.ZIP"
    VERBATIM)
  list(APPEND QUILLFEN_BUNDLE_FILES ${QUILLFEN_BUNDLE_DIR}/QUILLFEN.ZIP)
else()
  message(WARNING "zip not found (apt-get install zip): the DOS bundle is built without QUILLFEN.ZIP")
endif()
add_custom_target(dos_bundle ALL DEPENDS ${QUILLFEN_BUNDLE_FILES})

# The same directory as the Linux build's installation gives the DOS program
# (share/quillfen/dos under the prefix); quillfen-dos is installed from here.
install(FILES ${QUILLFEN_BUNDLE_FILES} DESTINATION share/quillfen/dos)
