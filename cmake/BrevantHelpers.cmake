# Adds every immediate subfolder of DIR that holds a CMakeLists.txt, in name
# order, so that a new area only needs its own CMakeLists.txt.
function(bp_add_subdirectories dir)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

set(BP_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# bp_add_gtest(NAME SOURCES a.cpp ... LIBS x y ... LABELS l1 l2 ... [ENVIRONMENT "K=V"] [TIMEOUT s])
# One test executable per area; every TEST() becomes its own CTest entry.
function(bp_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT;FILTER" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(properties TIMEOUT ${ARG_TIMEOUT})
  if(ARG_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} bp_test_support GTest::gtest GTest::gtest_main Threads::Threads)
  # FILTER: only the tests it matches (a gtest filter) are run.
  set(filter "")
  if(ARG_FILTER)
    set(filter TEST_FILTER "${ARG_FILTER}")
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    ${filter}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
  # Discovery drops every label of a list but the first, so the labels are
  # set by a script CTest runs after the discovered tests are added.
  set(TARGET ${name})
  set(LABELS "${ARG_LABELS}")
  set(TESTS_FILE "${CMAKE_CURRENT_BINARY_DIR}/${name}[1]_tests.cmake")
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  configure_file(${BP_CMAKE_DIR}/GTestLabels.cmake.in ${script} @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  if("tsan" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY BP_TSAN_TARGETS ${name})
  endif()
endfunction()

# bp_media_library(<sub> [DEPS targets...]): the static library media_<sub>
# made of every .cpp in the calling folder, with the include root common/media
# so that users write #include "<sub>/Header.h".
function(bp_media_library sub)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(media_${sub} STATIC ${sources})
    target_include_directories(media_${sub} PUBLIC ${CMAKE_SOURCE_DIR}/common/media)
    target_link_libraries(media_${sub} PUBLIC bp_include ${ARG_DEPS})
  else()
    add_library(media_${sub} INTERFACE)
    target_include_directories(media_${sub} INTERFACE ${CMAKE_SOURCE_DIR}/common/media)
    target_link_libraries(media_${sub} INTERFACE bp_include ${ARG_DEPS})
  endif()
endfunction()
