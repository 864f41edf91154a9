# The core compiled as the DOS build compiles it, and proven to need nothing from
# outside but the seam and the four memory routines GCC may call: a libc call, an
# allocation or an exception in the core fails this target.
add_library(quillfen_core_freestanding OBJECT ${QUILLFEN_CORE_SOURCES})
add_library(quillfen_runtime_freestanding OBJECT ${QUILLFEN_RUNTIME_SOURCES})
foreach(target quillfen_core_freestanding quillfen_runtime_freestanding)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${target} PRIVATE
    -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
    -fno-stack-protector -fno-pic -Werror ${QUILLFEN_WARNINGS})
  # The sanitizers' run-time calls are not the seam: the check compiles without them.
  if(QUILLFEN_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=all)
  endif()
endforeach()
add_custom_target(freestanding_core ALL
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:quillfen_core_freestanding>,|>"
          "-DRUNTIME_OBJECTS=$<JOIN:$<TARGET_OBJECTS:quillfen_runtime_freestanding>,|>"
          -P ${CMAKE_SOURCE_DIR}/cmake/check_freestanding.cmake
  DEPENDS quillfen_core_freestanding quillfen_runtime_freestanding
          ${CMAKE_SOURCE_DIR}/cmake/check_freestanding.cmake ${CMAKE_SOURCE_DIR}/cmake/includes.cmake
          $<TARGET_OBJECTS:quillfen_core_freestanding> $<TARGET_OBJECTS:quillfen_runtime_freestanding>
  COMMENT "Checking that the core needs only the seam"
  VERBATIM)


# The core's modules in their layers (cmake/check_layers.cmake): an include or a
# call that reaches up or sideways fails this target.
add_custom_target(core_layers ALL
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:quillfen_core_freestanding>,|>"
          -P ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake
  DEPENDS quillfen_core_freestanding $<TARGET_OBJECTS:quillfen_core_freestanding>
          ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake ${CMAKE_SOURCE_DIR}/cmake/core_modules.cmake
          ${CMAKE_SOURCE_DIR}/cmake/includes.cmake
  COMMENT "Checking that the core's modules keep to their layers"
  VERBATIM)
