# Keeps a set of source folders one way, at configure time: the top-level
# folders of the tree (VLX_LAYERS) and the areas inside a library alike.
#
#   vlx_check_one_way(ROOT <dir> AREAS <a> <b> ... [SHARED <a> ...]
#                     [ALLOW <file>><header> ...] [TESTS_FREE]
#                     [TESTING <area or header> ... TESTING_AREAS <a> ...])
#
# AREAS are folders under ROOT from the basic to the composite; each holds
# its sources (subfolders included) and its headers. A file may include the
# headers of its own area and of areas listed before it, never of one listed
# after it. With SHARED, only the areas (or single headers, ROOT-relative)
# named there open their headers to later areas; the others keep theirs to
# themselves. Each ALLOW entry "<file>><header>" (both relative to ROOT) lets
# one file keep one include that breaks a rule; configure fails on any other.
# With TESTS_FREE, files under a tests/ folder are not checked (a folder's
# tests may drive what stands on it) and their headers are not matched.
# TESTING names areas and single headers (ROOT-relative) that hold what only
# tests may use (input made up without a screen, fixtures): besides the area
# that holds it, only files under a tests/ folder and files of the
# TESTING_AREAS may include such a header, so product code never does.
#
# A quoted include is matched as the compiler finds it: beside the including
# file first, so "../user/user_internal.h" counts where it lands (in the
# area with the longest matching folder); else by the path it writes, as the
# end of an area header's path (a bare name as much as "x/y.h"). A name that
# several areas hold counts for the first of them, so it is refused only
# when every one of them is listed later.
function(vlx_check_one_way)
  cmake_parse_arguments(ARG "TESTS_FREE" "ROOT" "AREAS;SHARED;ALLOW;TESTING;TESTING_AREAS" ${ARGN})
  if(NOT ARG_SHARED)
    set(ARG_SHARED ${ARG_AREAS})
  endif()
  # Every area header under every end of its path: the first area holding it
  # and the header itself; and whether a header not for tests only ends so.
  set(rank 0)
  foreach(area IN LISTS ARG_AREAS)
    file(GLOB_RECURSE headers RELATIVE ${ARG_ROOT}/${area} ${ARG_ROOT}/${area}/*.h)
    foreach(h IN LISTS headers)
      if(ARG_TESTS_FREE AND h MATCHES "(^|/)tests/")
        continue()
      endif()
      set(tail ${h})
      while(TRUE)
        if(NOT DEFINED "rank_of_${tail}")
          set("rank_of_${tail}" ${rank})
          set("header_of_${tail}" ${area}/${h})
        endif()
        if(NOT area IN_LIST ARG_TESTING AND NOT ${area}/${h} IN_LIST ARG_TESTING)
          set("plain_${tail}" TRUE)
        endif()
        string(FIND "${tail}" "/" slash)
        if(slash EQUAL -1)
          break()
        endif()
        math(EXPR slash "${slash} + 1")
        string(SUBSTRING "${tail}" ${slash} -1 tail)
      endwhile()
    endforeach()
    math(EXPR rank "${rank} + 1")
  endforeach()

  set(rank 0)
  foreach(area IN LISTS ARG_AREAS)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${ARG_ROOT}/${area}/*.cpp ${ARG_ROOT}/${area}/*.c
         ${ARG_ROOT}/${area}/*.h)
    foreach(f IN LISTS files)
      file(RELATIVE_PATH rel_f ${ARG_ROOT} ${f})
      if(ARG_TESTS_FREE AND rel_f MATCHES "(^|/)tests/")
        continue()
      endif()
      get_filename_component(dir ${f} DIRECTORY)
      file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
      foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" inc "${line}")
        get_filename_component(beside ${inc} ABSOLUTE BASE_DIR ${dir})
        set(to "")
        set(exact FALSE)
        if(EXISTS ${beside})
          set(exact TRUE)
          # The area the file lands in (the longest listed folder).
          file(RELATIVE_PATH rel_t ${ARG_ROOT} ${beside})
          set(best_length 0)
          set(other 0)
          foreach(candidate IN LISTS ARG_AREAS)
            string(LENGTH "${candidate}" length)
            string(FIND "${rel_t}" "${candidate}/" at)
            if(at EQUAL 0 AND length GREATER best_length)
              set(best_length ${length})
              set(to ${other})
            endif()
            math(EXPR other "${other} + 1")
          endforeach()
        elseif(DEFINED "rank_of_${inc}")
          set(to "${rank_of_${inc}}")
          set(rel_t "${header_of_${inc}}")
        endif()
        if(to STREQUAL "" OR to EQUAL rank OR "${rel_f}>${rel_t}" IN_LIST ARG_ALLOW)
          continue()
        endif()
        list(GET ARG_AREAS ${to} owner)
        # A name that a header for everyone also ends is let through.
        if((owner IN_LIST ARG_TESTING OR rel_t IN_LIST ARG_TESTING) AND (exact OR NOT DEFINED "plain_${inc}")
           AND NOT area IN_LIST ARG_TESTING_AREAS AND NOT rel_f MATCHES "(^|/)tests/")
          message(FATAL_ERROR "${f} (in ${area}) includes ${inc}, a header only tests may include "
                              "(tests/ folders and ${ARG_TESTING_AREAS})")
        endif()
        if(to GREATER rank)
          message(FATAL_ERROR "${f} (in ${area}) includes ${inc} of ${owner}, listed after it: "
                              "folders depend one way, from the first listed up (${ARG_AREAS})")
        endif()
        if(NOT owner IN_LIST ARG_SHARED AND NOT rel_t IN_LIST ARG_SHARED)
          message(FATAL_ERROR "${f} (in ${area}) includes ${inc}, a header private to ${owner}")
        endif()
      endforeach()
    endforeach()
    math(EXPR rank "${rank} + 1")
  endforeach()
endfunction()
