# Most of a start of the launcher goes to the dynamic loader binding the symbols of the ~180 libraries
# WebKit brings, which the windowed part loads (a second start that only hands its arguments over
# loads none of them). Each symbol is looked for in every library in turn, in the order the windowed
# part's own list of libraries gives, and one library makes most of the lookups for symbols of its
# own: the speech voice that WebKit's speech synthesis links (its tables are ~31,000 exported
# symbols). Deep in the order, each of those lookups passes a hundred libraries first. Named first
# among the windowed part's libraries it is found at once, which takes about a third off the loading.
# None of its symbols is defined by any other library the launcher loads, so no binding changes. Only
# a library that the windowed part loads anyway is named.
set(QUIB_EARLY_LIBRARIES libflite_cmu_time_awb.so.1
    CACHE STRING "Libraries named first in the launcher's list of libraries (their symbols are looked up most)")

# quib_search_early(target LIBRARIES ...): names those of QUIB_EARLY_LIBRARIES that the shared
# LIBRARIES load first among the target's libraries (a program's or a shared library's).
function(quib_search_early target)
  cmake_parse_arguments(ARG "" "" "LIBRARIES" ${ARGN})
  if(QUIB_SANITIZE)
    return()   # the sanitizers' runtime must come first
  endif()
  find_program(QUIB_LDD ldd)
  if(NOT QUIB_LDD)
    return()
  endif()
  set(found)
  foreach(library IN LISTS ARG_LIBRARIES)
    if(NOT library MATCHES "\\.so")
      continue()
    endif()
    execute_process(COMMAND ${QUIB_LDD} ${library} OUTPUT_VARIABLE loaded ERROR_QUIET)
    foreach(name IN LISTS QUIB_EARLY_LIBRARIES)
      if(loaded MATCHES "[ \t]${name} => ([^ \t\n]+)")
        list(APPEND found ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES found)
  if(found)
    # Link options come before the target's own objects and libraries, so these are named first.
    target_link_options(${target} PRIVATE LINKER:--push-state,--no-as-needed ${found} LINKER:--pop-state)
  endif()
endfunction()
