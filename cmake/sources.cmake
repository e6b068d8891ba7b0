# The library's build inputs, each written once under src/ and read by every
# build (this project, the fuzz build and the R package):
#   src/sources.txt      the source files, one path per line, relative to src/
#   src/exact_flags.txt  the compiler flags that fix the arithmetic
# In both files a line starting with '#' is a comment.

# The non-comment, non-blank lines of a list file, stripped.
function(cohmix_read_list out file)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(STRINGS ${file} lines)
  set(items "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    list(APPEND items "${line}")
  endforeach()
  set(${out} ${items} PARENT_SCOPE)
endfunction()

function(cohmix_read_sources out root)
  cohmix_read_list(lines ${root}/src/sources.txt)
  set(files "")
  foreach(line IN LISTS lines)
    list(APPEND files ${root}/src/${line})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

function(cohmix_read_exact_flags out root)
  cohmix_read_list(flags ${root}/src/exact_flags.txt)
  set(${out} ${flags} PARENT_SCOPE)
endfunction()
