# cmake -DPROGRAM=file -DHEADER_PACKAGES=a;b -DDOC_ROOT=/usr/share/doc -DOUTPUT=file
#   -P ThirdPartyNotices.cmake
# The licence notices shown by the about sheet: the copyright file of each Debian package whose
# shared library the program links (read from the program itself, so the list follows what it
# links), and of the header-only libraries compiled into it (HEADER_PACKAGES), once per distinct
# text under the names of all packages that share it (the libraries of one source package do).
cmake_minimum_required(VERSION 3.25)

# The libraries the program names itself, not those they pull in.
execute_process(COMMAND readelf -d --wide "${PROGRAM}" OUTPUT_VARIABLE dynamic
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "readelf cannot read ${PROGRAM}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" needed "${dynamic}")
execute_process(COMMAND ldd "${PROGRAM}" OUTPUT_VARIABLE resolved RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "ldd cannot resolve the libraries of ${PROGRAM}")
endif()

set(packages)
foreach(entry ${needed})
  string(REGEX REPLACE ".*\\[([^]]+)\\]" "\\1" library "${entry}")
  string(REPLACE "+" "\\+" pattern "${library}")
  string(REPLACE "." "\\." pattern "${pattern}")
  # "libname.so.N => /path (address)", or the loader itself as "/path/ld-linux.so.N (address)".
  if(resolved MATCHES "(^|\n)[ \t]*${pattern} => (/[^ \n]+)")
    set(path "${CMAKE_MATCH_2}")
  elseif(resolved MATCHES "(^|\n)[ \t]*(/[^ \n]*/${pattern}) \\(")
    set(path "${CMAKE_MATCH_2}")
  else()
    message(FATAL_ERROR "${PROGRAM} links ${library}, which the loader does not find")
  endif()
  # dpkg knows a file under the folder its package put it in: /lib and /usr/lib are one since the
  # merge of /usr, and the loader names either.
  set(candidates "${path}")
  if(path MATCHES "^/usr(/.*)$")
    list(APPEND candidates "${CMAKE_MATCH_1}")
  else()
    list(APPEND candidates "/usr${path}")
  endif()
  file(REAL_PATH "${path}" real)
  list(APPEND candidates "${real}")
  set(package)
  foreach(candidate ${candidates})
    execute_process(COMMAND dpkg-query -S "${candidate}" OUTPUT_VARIABLE owner
      ERROR_QUIET RESULT_VARIABLE failed)
    if(NOT failed AND owner MATCHES "^([^:,\n]+)")
      set(package "${CMAKE_MATCH_1}")
      break()
    endif()
  endforeach()
  if(package STREQUAL "")
    message(WARNING "No Debian package holds ${path}, which ${PROGRAM} links: no notice for it")
  else()
    list(APPEND packages "${package}")
  endif()
endforeach()
list(APPEND packages ${HEADER_PACKAGES})
list(REMOVE_DUPLICATES packages)

# One section per distinct text, headed by every package that carries it.
set(digests)
foreach(package ${packages})
  set(copyright "${DOC_ROOT}/${package}/copyright")
  if(NOT EXISTS "${copyright}")
    message(WARNING "${package} has no copyright file at ${copyright}: no notice for it")
    continue()
  endif()
  file(READ "${copyright}" text)
  string(SHA256 digest "${text}")
  if(NOT digest IN_LIST digests)
    list(APPEND digests "${digest}")
    set(text_${digest} "${text}")
    set(names_${digest} "${package}")
  else()
    string(APPEND names_${digest} ", ${package}")
  endif()
endforeach()

set(notices "Velmorine uses the following components. Their licences follow.\n")
foreach(digest ${digests})
  string(APPEND notices "\n==============================================================\n"
    "${names_${digest}}\n==============================================================\n\n"
    "${text_${digest}}")
endforeach()
file(WRITE "${OUTPUT}.new" "${notices}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
