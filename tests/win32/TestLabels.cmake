# bp_label_discovered_tests(<test executable> <label>...): makes every
# discovered test of the executable carry all the labels (e.g. foundation
# and tsan), working around test discovery keeping only the first one.
function(bp_label_discovered_tests target)
  set(TARGET ${target})
  set(LABELS "${ARGN}")
  set(TESTS_FILE "${CMAKE_CURRENT_BINARY_DIR}/${target}[1]_tests.cmake")
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/TestLabels.cmake.in ${script} @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
