# Packs QUILLFEN.ZIP in the bundle directory (the current one), run by the dos
# build as cmake -DZIP=zip -DFILES=A,B,C -P pack.cmake.
#
# A zip entry keeps its file's time in DOS form, the local time of the zip
# process. With SOURCE_DATE_EPOCH set (a package build sets it from the
# changelog), every file is given that time first and zip runs in UTC, so two
# builds of the same sources make the same archive byte for byte; without it
# the entries keep the files' own times. The archive is made afresh (zip would
# otherwise add to the old one), its entries marked as made on MS-DOS, with no
# Unix owners or extra stamps.
string(REPLACE "," ";" FILES "${FILES}")
file(REMOVE QUILLFEN.ZIP)
set(zip_environment)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a count of seconds: ${epoch}")
  endif()
  execute_process(COMMAND touch -d @${epoch} ${FILES} RESULT_VARIABLE touched)
  if(NOT touched EQUAL 0)
    message(FATAL_ERROR "could not set the bundle's file times to SOURCE_DATE_EPOCH")
  endif()
  set(zip_environment TZ=UTC0)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${zip_environment} ${ZIP} -q -X -k QUILLFEN.ZIP ${FILES}
                RESULT_VARIABLE zipped)
if(NOT zipped EQUAL 0)
  message(FATAL_ERROR "zip failed (${zipped})")
endif()
