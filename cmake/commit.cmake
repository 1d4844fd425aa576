# Writes the commit that HEAD of the source folder SOURCE names into OUT, as
# 40 lower-case hexadecimal digits (zeros outside a Git work tree). The file
# is rewritten only when the commit changed, so that a build whose HEAD has
# not moved recompiles nothing.
execute_process(COMMAND git rev-parse --verify --quiet HEAD
  WORKING_DIRECTORY "${SOURCE}"
  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE rc ERROR_QUIET)
string(LENGTH "${commit}" len)
if(NOT rc EQUAL 0 OR NOT len EQUAL 40 OR NOT commit MATCHES "^[0-9a-f]+$")
  set(commit 0000000000000000000000000000000000000000)
endif()
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL commit)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${commit}")
