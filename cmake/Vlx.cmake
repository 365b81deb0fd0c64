# vlx_add_test(<name> [SERIAL] SOURCES <files...> LIBS <targets...> LABELS <unit|integration|validate>)
# Every test case runs in its own process with a fresh temporary machine folder
# (see testsupport), so ctest -j runs them in parallel without sharing state.
# SERIAL runs each case alone: for runs of the whole road at a multiple of real
# time, which a small machine busy with other tests cannot keep up with.
function(vlx_add_test name)
  cmake_parse_arguments(T "SERIAL" "" "SOURCES;LIBS;LABELS;DEPENDS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_property(GLOBAL APPEND PROPERTY VLX_NOT_PROGRAMS ${name})
  target_link_libraries(${name} PRIVATE vlx_testmain ${T_LIBS})
  # The test code itself (macro-heavy, run once) is compiled for a short
  # build; the code under test keeps the configuration's flags. A failed
  # check names its file and line without debug information, so the release
  # build gives the tests none (a fifth of their compile time) and the
  # sanitizer build line tables only, for its reports; the undefined-behaviour
  # checks, a quarter of their compile time there, stay on the code under test.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1 -g0> $<$<CONFIG:Debug>:-g1>)
  if(VLX_SANITIZE)
    target_compile_options(${name} PRIVATE -fno-sanitize=undefined)
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  # Each program lists its tests as soon as it is linked, beside the rest of
  # the build, instead of one program after another when ctest starts.
  gtest_discover_tests(${name}
    DISCOVERY_MODE POST_BUILD
    TEST_PREFIX "${name}."
    PROPERTIES ENVIRONMENT "VLX_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots")
  # Labels and RUN_SERIAL are set after discovery by a script of our own: the
  # discovery's PROPERTIES split a list value into loose words, so a second
  # label, and every property after it, was lost.
  set(serial FALSE)
  if(T_SERIAL)
    set(serial TRUE)
  endif()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
  file(WRITE "${script}"
       "foreach(t IN LISTS ${name}_TESTS)\n"
       "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${T_LABELS}\" RUN_SERIAL ${serial})\n"
       "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# vlx_add_tests_in(<prefix> GLOBS <patterns...> LIBS <targets...> [LABELS <labels>]
#                  [INTEGRATION <stems...>] [INCLUDES <dirs...>])
# One test executable per file matching the patterns, named <prefix><stem>.
# Stems listed under INTEGRATION start second processes and carry that label too.
function(vlx_add_tests_in prefix)
  cmake_parse_arguments(T "" "" "GLOBS;LIBS;LABELS;INTEGRATION;INCLUDES" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${T_GLOBS})
  foreach(src ${sources})
    get_filename_component(stem ${src} NAME_WE)
    set(labels ${T_LABELS})
    if(stem IN_LIST T_INTEGRATION)
      list(APPEND labels integration)
    endif()
    vlx_add_test(${prefix}${stem} SOURCES ${src} LIBS ${T_LIBS} LABELS ${labels})
    if(T_INCLUDES)
      target_include_directories(${prefix}${stem} PRIVATE ${T_INCLUDES})
    endif()
  endforeach()
endfunction()

# vlx_add_program(<name> <sources...>): a program a person or a script runs.
# It answers -h/--help (vlx/cli.h), and programs_help_test runs every one of
# them; executables made otherwise are refused at configure time
# (vlx_check_programs) unless they are tests, fuzz targets or test helpers.
# An exception nothing catches ends it with one line and exit code 1.
function(vlx_add_program name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE vlx_cli vlx_cli_uncaught)
  set_property(GLOBAL APPEND PROPERTY VLX_PROGRAMS ${name})
endfunction()

# vlx_add_test_helper(<name> <sources...>): an executable only tests run.
function(vlx_add_test_helper name)
  add_executable(${name} ${ARGN})
  set_property(GLOBAL APPEND PROPERTY VLX_NOT_PROGRAMS ${name})
endfunction()

# vlx_add_script(<path>): a Python program of the source tree a person runs.
function(vlx_add_script path)
  set_property(GLOBAL APPEND PROPERTY VLX_SCRIPTS ${path})
endfunction()

# vlx_add_shell_script(<path>): a shell script of the source tree a person runs.
function(vlx_add_shell_script path)
  set_property(GLOBAL APPEND PROPERTY VLX_SHELL_SCRIPTS ${path})
endfunction()

function(vlx_collect_executables dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(found)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    vlx_collect_executables(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Writes <build>/programs.list (one "exe <path>" or "python3 <path>" a line)
# and refuses an executable that is neither a program nor known as a test one.
function(vlx_check_programs)
  get_property(programs GLOBAL PROPERTY VLX_PROGRAMS)
  get_property(others GLOBAL PROPERTY VLX_NOT_PROGRAMS)
  get_property(scripts GLOBAL PROPERTY VLX_SCRIPTS)
  get_property(shell_scripts GLOBAL PROPERTY VLX_SHELL_SCRIPTS)
  vlx_collect_executables(${CMAKE_SOURCE_DIR} all)
  foreach(t IN LISTS all)
    if(NOT t IN_LIST programs AND NOT t IN_LIST others)
      message(FATAL_ERROR "executable ${t} is not registered: make it with vlx_add_program "
                          "(a program people run; it must answer --help) or vlx_add_test_helper")
    endif()
  endforeach()
  set(content "")
  foreach(t IN LISTS programs)
    string(APPEND content "exe $<TARGET_FILE:${t}>\n")
  endforeach()
  foreach(s IN LISTS scripts)
    string(APPEND content "python3 ${s}\n")
  endforeach()
  foreach(s IN LISTS shell_scripts)
    string(APPEND content "sh ${s}\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/programs.list CONTENT "${content}")
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/VlxResources.cmake)
