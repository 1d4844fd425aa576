include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

# Precompiled headers: the standard headers that most units include, {fmt}
# and nlohmann's JSON (about 4 MB of source after preprocessing, parsed
# again by every unit otherwise) are compiled once per build into one
# header that every package's units take, and once more, without
# optimization and with GoogleTest's headers, for the test code (see
# modpact_test_code). Every unit then sees these headers before its own
# includes; a build with MODPACT_PCH=OFF shows a unit that forgot one. A
# unit whose options differ from the header's (-Winvalid-pch says so) reads
# the headers themselves.
option(MODPACT_PCH "Precompile the common headers once per build" ON)
set(modpact_pch_headers
  <algorithm> <chrono> <filesystem> <functional> <map> <memory> <optional>
  <string> <string_view> <vector> <fmt/format.h> <nlohmann/json.hpp>)
if(MODPACT_PCH)
  # Every unit compiles with -pthread, as those that take RE2 do already,
  # so that one header serves them all.
  add_compile_options(-pthread -Winvalid-pch)
  add_library(modpact_pch STATIC ${CMAKE_CURRENT_LIST_DIR}/pch.cpp)
  target_link_libraries(modpact_pch PRIVATE modpact_fmt nlohmann_json::nlohmann_json Threads::Threads)
  target_precompile_headers(modpact_pch PRIVATE ${modpact_pch_headers})
  if(BUILD_TESTING)
    add_library(modpact_test_pch STATIC ${CMAKE_CURRENT_LIST_DIR}/pch.cpp)
    target_compile_options(modpact_test_pch PRIVATE -O0)
    target_link_libraries(modpact_test_pch PRIVATE modpact_fmt nlohmann_json::nlohmann_json Threads::Threads
      GTest::gtest GTest::gmock)
    target_precompile_headers(modpact_test_pch PRIVATE ${modpact_pch_headers} <gtest/gtest.h> <gmock/gmock.h>)
  endif()
endif()

# A package's files compile in batches of eight to a unit, so that the
# headers they share are parsed and their common templates instantiated
# once per batch: about half the compile time of the program's code. As in
# the test code, the files of a batch share one namespace: a file-local
# name that another file of the package uses too would clash when the two
# fall into one batch, or, for a function of other parameters, be
# overloaded with it; give each a name of its own, and move what two files
# need alike into a header. MODPACT_UNITY=OFF compiles every file alone,
# which shows a file that leans on an include of an earlier one. A Release
# build (the program as it ships and as the benchmarks measure it) compiles
# each file alone by default: in a batch GCC inlines less along the hot
# paths (validate of a large manifest ran 3.5 % more instructions).
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(modpact_unity_default OFF)
else()
  set(modpact_unity_default ON)
endif()
option(MODPACT_UNITY "Compile each package's files in batches" ${modpact_unity_default})

# modpact_test_code(TARGET): TARGET holds test code, which compiles without
# optimization and in batches of six files to a unit. Each case runs once
# and spends its time in the code under test or in the programs it starts,
# while optimizing the expansions of GoogleTest's macros costs about a third
# of each test unit's compile time, and parsing GoogleTest's and the
# harness's headers again for every file about a quarter of the rest. The
# code under test keeps the build's level. In a batch, the files' private
# helpers share one namespace: give each a name of its own. An executable
# links with mold where it is installed (see MODPACT_MOLD).
function(modpact_test_code target)
  target_compile_options(${target} PRIVATE -O0)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 6)
  if(TARGET modpact_test_pch)
    # {fmt}'s definitions come with it, as the header was compiled with
    # them, also to a test of a package that names no {fmt} of its own.
    set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM modpact_test_pch)
    target_link_libraries(${target} PRIVATE modpact_fmt)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE" AND MODPACT_HAS_MOLD)
    # mold 1.10 packs relative relocations without the GLIBC_ABI_DT_RELR
    # version that the loader requires with them, and the loader then
    # refuses the executable: a test executable goes without them.
    get_target_property(options ${target} LINK_OPTIONS)
    list(REMOVE_ITEM options -Wl,-z,pack-relative-relocs)
    set_target_properties(${target} PROPERTIES LINK_OPTIONS "${options};-fuse-ld=mold")
  endif()
endfunction()

# modpact_package(NAME DIR dir [DEPS libs...] [TEST_DEPS libs...])
#
# Builds every *.cpp of DIR except *_test.cpp into the static library NAME,
# and the *_test.cpp files, when there are any, into NAME_test, run by CTest
# (only with BUILD_TESTING).
# Sub-folders of DIR are packages of their own and are not globbed here.
# DEPS name packages of the same layer or below only (cmake/layers.cmake),
# which the end of the configure checks; TEST_DEPS may name any.
function(modpact_package name)
  cmake_parse_arguments(P "" "DIR" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${P_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${P_DIR}/*_test.cpp)
  if(tests)
    list(REMOVE_ITEM srcs ${tests})
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    if(MODPACT_UNITY)
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    endif()
    if(TARGET modpact_pch)
      set_target_properties(${name} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM modpact_pch)
      # GCC 12 loses the system-header mark of code inlined from a
      # precompiled header, and three of its optimizer's warnings then
      # report libstdc++'s own string copies (false alarms that it keeps
      # quiet without the header).
      target_compile_options(${name} PRIVATE -Wno-stringop-overflow -Wno-stringop-overread -Wno-array-bounds)
    endif()
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${P_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${P_DEPS})
  endif()
  modpact_record_package(${name} ${P_DIR} ${P_DEPS})
  get_property(deferred GLOBAL PROPERTY MODPACT_LAYERS_CHECK)
  if(NOT deferred)
    set_property(GLOBAL PROPERTY MODPACT_LAYERS_CHECK TRUE)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL modpact_check_layers)
  endif()
  modpact_layer_of(${P_DIR} layer)
  if(layer EQUAL 0)
    modpact_check_includes(${name} ${P_DIR})
  endif()
  if(tests AND BUILD_TESTING)
    add_executable(${name}_test ${tests})
    modpact_test_code(${name}_test)
    target_link_libraries(${name}_test PRIVATE ${name} ${P_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name}_test PRIVATE
      MODPACT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# modpact_embed(TARGET NAME FILE file): compiles FILE into TARGET as the
# std::string_view modpact::embedded::NAME, so built-in texts ship inside the
# executable and change with the file they come from.
#
# Declare it where it is used as
#   namespace modpact::embedded { extern const std::string_view NAME; }
# A relative FILE is taken from the current source folder.
function(modpact_embed target name file)
  get_filename_component(file "${file}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_${name}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DNAME=${name}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${file} ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# modpact_release_settings(TARGET CHANNEL API DOWNLOAD IMAGE SOURCE): the
# install channel and the release settings of a build of
# internal/version/settings.cpp, handed to it as C string literals.
function(modpact_release_settings target)
  set(names CHANNEL RELEASE_API_BASE RELEASE_DOWNLOAD_BASE CONTAINER_IMAGE SOURCE_INSTALL)
  set(defs)
  foreach(i RANGE 4)
    list(GET names ${i} name)
    math(EXPR arg "${i} + 1")
    set(value "${ARGV${arg}}")
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    list(APPEND defs "MODPACT_${name}=\"${value}\"")
  endforeach()
  target_compile_definitions(${target} PRIVATE ${defs})
endfunction()
