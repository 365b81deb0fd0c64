# Build helpers for in-process COM server libraries (filters and the like).
#
# A library links the server exports and the platform:
#   add_library(<filter> SHARED ...)
#   target_link_libraries(<filter> PRIVATE vlx_comserver vlx_platform)
#
# vlx_test_com_libraries(<test-target> <library-target>...)
#   Builds the libraries before the test and gives the test their absolute
#   paths as macros VLX_COMLIB_<TARGET> (upper case, other characters as _),
#   e.g. VLX_COMLIB_VLX_TEST_COMLIB. A test registers one in its own machine
#   folder with vlxtest::RegisterComLibrary(VLX_COMLIB_...) (vlxtest/com.h).
#
# vlx_register_com_library(<library-target> [MACHINE_DIR <dir>])
#   Registers the library after each build, as an operator would with
#   vlx-regsvr, in the machine folder <dir> (default: <build>/machine).
#   Call it in the directory that defines the library (a post-build step).
function(vlx_test_com_libraries test)
  foreach(lib ${ARGN})
    string(TOUPPER "${lib}" macro)
    string(MAKE_C_IDENTIFIER "${macro}" macro)
    target_compile_definitions(${test} PRIVATE "VLX_COMLIB_${macro}=\"$<TARGET_FILE:${lib}>\"")
    add_dependencies(${test} ${lib})
  endforeach()
endfunction()

function(vlx_register_com_library lib)
  cmake_parse_arguments(R "" "MACHINE_DIR" "" ${ARGN})
  if(NOT R_MACHINE_DIR)
    set(R_MACHINE_DIR ${CMAKE_BINARY_DIR}/machine)
  endif()
  add_dependencies(${lib} vlx-regsvr)
  add_custom_command(TARGET ${lib} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env VLX_MACHINE_DIR=${R_MACHINE_DIR} $<TARGET_FILE:vlx-regsvr> /s $<TARGET_FILE:${lib}>
    COMMENT "Registering $<TARGET_FILE_NAME:${lib}> in ${R_MACHINE_DIR}"
    VERBATIM)
endfunction()
