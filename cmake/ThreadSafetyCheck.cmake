# The reaches the thread-safety analysis must keep seeing (tests/Velmorine/runtime/thread_safety):
# each *_reach.cpp is a target left out of the build that must fail to compile with the
# analysis's diagnostic, and control.cpp, the same reaches made on the queue, must compile. One
# test builds them in turn with the runtime's own flags; only where the analysis runs (clang).
if(VELMORINE_THREAD_SAFETY_ANALYSIS)
  enable_testing()
  set(velmorine_reach_folder ${PROJECT_SOURCE_DIR}/tests/Velmorine/runtime/thread_safety)
  file(GLOB velmorine_reach_sources CONFIGURE_DEPENDS ${velmorine_reach_folder}/*_reach.cpp)
  foreach(source ${velmorine_reach_sources} ${velmorine_reach_folder}/control.cpp)
    get_filename_component(name ${source} NAME_WE)
    add_library(thread_safety_${name} OBJECT EXCLUDE_FROM_ALL ${source})
    target_link_libraries(thread_safety_${name} PRIVATE velmorine_runtime)
    velmorine_thread_safety(thread_safety_${name})
  endforeach()
  # The cases build at once; the build tool goes on past the ones that fail.
  if(CMAKE_GENERATOR MATCHES "Ninja")
    set(velmorine_keep_going -k 0)
  else()
    set(velmorine_keep_going -k)
  endif()
  add_test(NAME thread_safety_reaches
    COMMAND bash ${velmorine_reach_folder}/check.sh ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR}
      ${velmorine_reach_folder} ${velmorine_keep_going})
  set_tests_properties(thread_safety_reaches PROPERTIES LABELS unit)
endif()
