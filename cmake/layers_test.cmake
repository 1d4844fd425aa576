# cmake -DWORK=folder -P layers_test.cmake
#
# The layer checks of cmake/layers.cmake and cmake/check_includes.cmake on
# packages and files made for the purpose: each case runs in a cmake of its
# own and must pass, or fail with the message given.
cmake_minimum_required(VERSION 3.25)

if(DEFINED CASE)
  include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)
  # CASE: "deps" and then, per package, NAME=DIR=DEP,DEP...
  string(REPLACE "|" ";" packages "${CASE}")
  foreach(p IN LISTS packages)
    string(REPLACE "=" ";" parts "${p}")
    list(GET parts 0 name)
    list(GET parts 1 dir)
    set(deps)
    list(LENGTH parts n)
    if(n GREATER 2)
      list(GET parts 2 deps)
      string(REPLACE "," ";" deps "${deps}")
    endif()
    modpact_record_package(${name} ${dir} ${deps})
  endforeach()
  modpact_check_layers()
  return()
endif()

# expect(WHAT MESSAGE ARGS...): runs cmake with ARGS; MESSAGE empty: it
# must succeed; else it must fail and say MESSAGE.
function(expect what message)
  execute_process(COMMAND ${CMAKE_COMMAND} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\n" " " said "${out}${err}")
  string(REGEX REPLACE " +" " " said "${said}")
  if(message STREQUAL "")
    if(NOT rc EQUAL 0)
      message(SEND_ERROR "${what}: expected to pass, failed: ${said}")
    endif()
  elseif(rc EQUAL 0)
    message(SEND_ERROR "${what}: expected to fail with \"${message}\", passed")
  else()
    string(FIND "${said}" "${message}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "${what}: expected \"${message}\", got: ${said}")
    endif()
  endif()
endfunction()

set(self ${CMAKE_CURRENT_LIST_FILE})
# Package DEPS: a package may name its own layer and those below it.
expect("deps downward and sideways" ""
  "-DCASE=support=internal/support=fmt::fmt|support_text=internal/support/text=support|manifest=internal/manifest=support,support_text,PkgConfig::RE2|cli=internal/cli=manifest,support|testing=internal/testing=cli,support,GTest::gtest"
  -P ${self})
expect("support names a product package"
  "support_text (internal/support/text) names manifest (internal/manifest), a package above it"
  "-DCASE=support=internal/support|manifest=internal/manifest=support|support_text=internal/support/text=support,manifest"
  -P ${self})
expect("a product package names the test helpers"
  "manifest (internal/manifest) names testing (internal/testing), a package above it"
  "-DCASE=support=internal/support|testing=internal/testing=support|manifest=internal/manifest=support,testing"
  -P ${self})

# Includes of the platform layer.
set(dir ${WORK}/layers)
file(REMOVE_RECURSE ${dir})
file(WRITE ${dir}/good.h "#pragma once\n#include <vector>\n#include \"internal/support/error.h\"\n#include \"yaml.h\"\n")
file(WRITE ${dir}/good_test.cpp "#include \"internal/support/file.h\"\n#include \"internal/testing/testing.h\"\n")
file(WRITE ${dir}/testing.h "#include \"internal/testing/git.h\"\n")
file(WRITE ${dir}/up.cpp "#include \"internal/support/file.h\"\n  #  include \"internal/gitx/runner.h\"\n")
file(WRITE ${dir}/helpers.h "#include \"internal/testing/testing.h\"\n")
file(WRITE ${dir}/adapter.h "#include \"adapters/all/all.h\"\n")
set(check ${CMAKE_CURRENT_LIST_DIR}/check_includes.cmake)
expect("support includes support, the system and its tests the helpers" ""
  "-DFILES=${dir}/good.h|${dir}/good_test.cpp|${dir}/testing.h" -DSTAMP=${dir}/stamp -P ${check})
if(NOT EXISTS ${dir}/stamp)
  message(SEND_ERROR "a passing check wrote no stamp")
endif()
expect("support includes a package above it"
  "${dir}/up.cpp: includes \"internal/gitx/runner.h\", which is above the platform layer"
  "-DFILES=${dir}/good.h|${dir}/up.cpp" -P ${check})
expect("a header of support that is no test helper includes the helpers"
  "${dir}/helpers.h: includes \"internal/testing/testing.h\", which is above the platform layer"
  "-DFILES=${dir}/helpers.h" -P ${check})
expect("support includes an adapter"
  "${dir}/adapter.h: includes \"adapters/all/all.h\", which is above the platform layer"
  "-DFILES=${dir}/adapter.h" -P ${check})
