# The library's source list, written once in src/sources.txt (one path per
# line, relative to src/, '#' starts a comment) and read by every build:
# this project, the fuzz build and the R package.
function(cohmix_read_sources out root)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${root}/src/sources.txt)
  file(STRINGS ${root}/src/sources.txt lines)
  set(files "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    list(APPEND files ${root}/src/${line})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()
