# quib_module(name DEPS ...): the library quib_<name> from every .cpp in src/<name>/ (generated
# sources may be added later with target_sources). DEPS are the libraries its own files include and
# call, linked privately: a module or a test that includes another module's headers names that
# module itself, so every DEPS list is the real graph.
function(quib_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  set(dir ${CMAKE_SOURCE_DIR}/src/${name})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  add_library(quib_${name} STATIC ${sources})
  target_include_directories(quib_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(quib_${name} PRIVATE ${ARG_DEPS})
  if(EXISTS ${dir}/extra.cmake)
    include(${dir}/extra.cmake)
  endif()
endfunction()

# quib_unit_tests(name [LABEL unit|integration] DEPS ...): one GoogleTest program from every *_test.cpp
# in this folder. "unit" tests also run under the sanitizers in CI. The program finds what lies beside
# its tests (fake engines, data) through QUIB_TEST_DIR, so its paths hold wherever the folder is.
function(quib_unit_tests name)
  cmake_parse_arguments(ARG "" "LABEL" "DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE QUIB_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
                                             QUIB_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
                                             QUIB_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             QUIB_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120 LABELS ${ARG_LABEL})
endfunction()
