# vlx_add_test(<name> SOURCES <files...> LIBS <targets...> LABELS <unit|integration|validate>)
# Every test case runs in its own process with a fresh temporary machine folder
# (see testsupport), so ctest -j runs them in parallel without sharing state.
function(vlx_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;DEPENDS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE vlx_testmain ${T_LIBS})
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    TEST_PREFIX "${name}."
    PROPERTIES LABELS "${T_LABELS}"
               ENVIRONMENT "VLX_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots")
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/VlxResources.cmake)
