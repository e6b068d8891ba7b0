# The build inputs, each written once under src/ and read by every build
# (this project, the fuzz build and the R package):
#   src/sources.txt        the library's source files, one path per line,
#                          relative to src/
#   src/model/sources.txt  the R package's model, built beside the library
#                          (never into it), relative to src/model/
#   src/exact_flags.txt    the compiler flags that fix the arithmetic, for both
# In each file a line starting with '#' is a comment.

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

# The files a sources.txt names, as paths under its folder.
function(cohmix_read_source_list out folder)
  cohmix_read_list(lines ${folder}/sources.txt)
  set(files "")
  foreach(line IN LISTS lines)
    list(APPEND files ${folder}/${line})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

function(cohmix_read_sources out root)
  cohmix_read_source_list(files ${root}/src)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

function(cohmix_read_model_sources out root)
  cohmix_read_source_list(files ${root}/src/model)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

function(cohmix_read_exact_flags out root)
  cohmix_read_list(flags ${root}/src/exact_flags.txt)
  set(${out} ${flags} PARENT_SCOPE)
endfunction()
