# Fails unless the dynamic symbol table of LIBRARY defines exactly cohmixLk
# and psibd (besides the linker's own version markers).
execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[ \t][A-Za-z] [^\n]+" entries "${table}")
set(names "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^[ \t][A-Za-z] " "" name "${entry}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
if(NOT names STREQUAL "cohmixLk;psibd")
  message(FATAL_ERROR "exported symbols are '${names}', expected only cohmixLk and psibd")
endif()
message(STATUS "exports: ${names}")

# Nor does it hold the R package's model (namespace cohmix::model, built as
# the static library cohmix_model beside it): read from the full symbol
# table, hidden symbols included.
execute_process(COMMAND nm -C --defined-only ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "cohmix::model::[^\n]*" model "${table}")
if(model)
  message(FATAL_ERROR "the shared library holds the model: ${model}")
endif()
