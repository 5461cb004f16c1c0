# Links with mold where it is installed (gold otherwise): each of the few hundred test programs
# links the same static libraries, and the default linker takes seconds over each (a runtime
# test: over two seconds; mold: half a second).
set(VELMORINE_LINKER "" CACHE STRING
  "Linker for -fuse-ld= (empty: mold, else gold, where found; \"default\": the compiler's own)")
if(NOT VELMORINE_LINKER)
  include(CheckLinkerFlag)
  foreach(linker mold gold)
    check_linker_flag(CXX -fuse-ld=${linker} VELMORINE_LINKER_${linker})
    if(VELMORINE_LINKER_${linker})
      set(VELMORINE_LINKER ${linker})
      break()
    endif()
  endforeach()
endif()
if(VELMORINE_LINKER AND NOT VELMORINE_LINKER STREQUAL "default")
  message(STATUS "Linking with ${VELMORINE_LINKER}")
  add_link_options(-fuse-ld=${VELMORINE_LINKER})
endif()
