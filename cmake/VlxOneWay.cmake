# Keeps a set of source folders ("areas") one way, at configure time.
#
#   vlx_check_one_way(ROOT <dir> AREAS <a> <b> ... [SHARED <a> ...] [ALLOW <file>><header> ...])
#
# AREAS are folders under ROOT from the basic to the composite; each holds
# its sources (subfolders included) and its private headers. A file may use
# the private headers of its own area and of areas listed before it, never
# of one listed after it. With SHARED, only the areas named there open their
# private headers to later areas; the others keep theirs to themselves.
#
# Quoted includes count both ways the compiler finds them: a path relative
# to the including file ("../user/user_internal.h"), and a bare name of an
# area header (areas whose folders are on the include path). Each ALLOW
# entry "<file>><header>" (both relative to ROOT) lets one file keep one
# include that breaks the rule; configure fails on any other.
function(vlx_check_one_way)
  cmake_parse_arguments(ARG "" "ROOT" "AREAS;SHARED;ALLOW" ${ARGN})
  if(NOT ARG_SHARED)
    set(ARG_SHARED ${ARG_AREAS})
  endif()
  # Every area header, by path and by bare name.
  set(rank 0)
  foreach(area ${ARG_AREAS})
    file(GLOB_RECURSE headers ${ARG_ROOT}/${area}/*.h)
    foreach(h ${headers})
      set(rank_of_${h} ${rank})
      set(area_of_${h} ${area})
    endforeach()
    file(GLOB headers ${ARG_ROOT}/${area}/*.h)
    foreach(h ${headers})
      get_filename_component(name ${h} NAME)
      set(path_of_${name} ${h})
    endforeach()
    math(EXPR rank "${rank} + 1")
  endforeach()
  set(rank 0)
  foreach(area ${ARG_AREAS})
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${ARG_ROOT}/${area}/*.cpp ${ARG_ROOT}/${area}/*.h)
    foreach(f ${files})
      get_filename_component(dir ${f} DIRECTORY)
      file(RELATIVE_PATH rel_f ${ARG_ROOT} ${f})
      file(STRINGS ${f} includes REGEX "^#include \"[^\"]+\"")
      foreach(line ${includes})
        string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" inc "${line}")
        # Where the compiler finds it: beside the file first, then by name.
        get_filename_component(target ${inc} ABSOLUTE BASE_DIR ${dir})
        if(NOT DEFINED rank_of_${target})
          if(inc MATCHES "/" OR NOT DEFINED path_of_${inc})
            continue()
          endif()
          set(target ${path_of_${inc}})
        endif()
        set(to ${area_of_${target}})
        if(to STREQUAL area)
          continue()
        endif()
        file(RELATIVE_PATH rel_t ${ARG_ROOT} ${target})
        if("${rel_f}>${rel_t}" IN_LIST ARG_ALLOW)
          continue()
        endif()
        if(rank_of_${target} GREATER rank)
          message(FATAL_ERROR "${f} (area ${area}) includes ${inc} of the later area ${to}: "
                              "areas depend one way (${ARG_AREAS})")
        endif()
        if(NOT to IN_LIST ARG_SHARED AND NOT rel_t IN_LIST ARG_SHARED)
          message(FATAL_ERROR "${f} (area ${area}) includes ${inc}, a header private to the area ${to}")
        endif()
      endforeach()
    endforeach()
    math(EXPR rank "${rank} + 1")
  endforeach()
endfunction()
