# Warnings apply to our own targets only; call velmorine_warnings(target).
function(velmorine_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wshadow=local)
    # A batch of a unity build includes its sources as headers, so gcc takes a source's own
    # anonymous types, in a coroutine's frame for one, for a header's.
    get_target_property(unity ${target} UNITY_BUILD)
    if(unity)
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  if(VELMORINE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Clang's thread-safety analysis: state confined to a serial queue is guarded by it, so a member
# touched off its queue does not build. On by default wherever the compiler is clang.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(velmorine_thread_safety_default ON)
else()
  set(velmorine_thread_safety_default OFF)
endif()
option(VELMORINE_THREAD_SAFETY_ANALYSIS "Check queue confinement with -Wthread-safety (clang)"
  ${velmorine_thread_safety_default})
function(velmorine_thread_safety target)
  if(VELMORINE_THREAD_SAFETY_ANALYSIS)
    target_compile_options(${target} PRIVATE -Wthread-safety -Werror=thread-safety)
  endif()
endfunction()
