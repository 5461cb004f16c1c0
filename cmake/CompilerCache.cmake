# Compiles through ccache where it is installed and no launcher was chosen: a rebuild, and a
# second build of the same sources with the same flags (CI's lone copy of the tree), compiles
# only what changed. Included before any target, whose launcher is taken when it is made.
option(VELMORINE_CCACHE "Compile through ccache when it is installed" ON)
if(VELMORINE_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER AND NOT CMAKE_C_COMPILER_LAUNCHER)
  find_program(VELMORINE_CCACHE_PROGRAM ccache)
  if(VELMORINE_CCACHE_PROGRAM)
    message(STATUS "Compiling through ${VELMORINE_CCACHE_PROGRAM}")
    set(CMAKE_C_COMPILER_LAUNCHER "${VELMORINE_CCACHE_PROGRAM}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${VELMORINE_CCACHE_PROGRAM}")
  endif()
endif()
