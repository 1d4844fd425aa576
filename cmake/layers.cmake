# The layers of the packages, lowest first: a package uses packages of its
# own layer or below, never one above it.
#
#   0  the platform layer: internal/support and its sub-folders
#   1  the product: every other package
#   2  the test helpers: internal/testing, which may use any package
#
# Two checks hold it: at configure time, modpact_check_layers refuses a
# package whose DEPS name a package above it; at build time, every package
# of the platform layer has its headers and sources searched for an include
# of a folder above it (cmake/check_includes.cmake). The tests of a package,
# and its own test helpers (testing.h), may include internal/testing besides.

# modpact_fail_layers(PROBLEMS): stops with the list of problems, if any.
function(modpact_fail_layers problems)
  if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "package layers:\n  ${text}")
  endif()
endfunction()

# modpact_layer_of(DIR OUT): the layer of the package folder DIR (relative
# to the source root).
function(modpact_layer_of dir out)
  if(dir MATCHES "^internal/support(/|$)")
    set(${out} 0 PARENT_SCOPE)
  elseif(dir MATCHES "^internal/testing(/|$)")
    set(${out} 2 PARENT_SCOPE)
  else()
    set(${out} 1 PARENT_SCOPE)
  endif()
endfunction()

# modpact_record_package(NAME DIR DEPS...): notes a package for
# modpact_check_layers.
function(modpact_record_package name dir)
  set_property(GLOBAL APPEND PROPERTY MODPACT_PACKAGES ${name})
  set_property(GLOBAL PROPERTY MODPACT_PACKAGE_DIR_${name} ${dir})
  set_property(GLOBAL PROPERTY MODPACT_PACKAGE_DEPS_${name} ${ARGN})
endfunction()

# modpact_check_layers(): fails with every package whose DEPS name a
# package of a higher layer. DEPS that are no package of ours (fmt::fmt,
# PkgConfig::RE2...) are not looked at.
function(modpact_check_layers)
  get_property(packages GLOBAL PROPERTY MODPACT_PACKAGES)
  set(problems)
  foreach(name IN LISTS packages)
    get_property(dir GLOBAL PROPERTY MODPACT_PACKAGE_DIR_${name})
    get_property(deps GLOBAL PROPERTY MODPACT_PACKAGE_DEPS_${name})
    modpact_layer_of("${dir}" layer)
    foreach(dep IN LISTS deps)
      if(NOT dep IN_LIST packages)
        continue()
      endif()
      get_property(depDir GLOBAL PROPERTY MODPACT_PACKAGE_DIR_${dep})
      modpact_layer_of("${depDir}" depLayer)
      if(depLayer GREATER layer)
        list(APPEND problems "${name} (${dir}) names ${dep} (${depDir}), a package above it")
      endif()
    endforeach()
  endforeach()
  modpact_fail_layers("${problems}")
endfunction()

# modpact_check_includes(NAME DIR): a target that the library NAME waits
# for, which fails the build when a header or source of the package folder
# DIR, in the platform layer, includes a folder of the source tree above it.
function(modpact_check_includes name dir)
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT files)
    return()
  endif()
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/layers/${name}.checked)
  list(JOIN files "|" joined)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} "-DFILES=${joined}" -DSTAMP=${stamp}
            -P ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake ${CMAKE_SOURCE_DIR}/cmake/layers.cmake
    COMMENT "Checking the includes of ${dir}"
    VERBATIM)
  add_custom_target(${name}_layers DEPENDS ${stamp})
  add_dependencies(${name} ${name}_layers)
endfunction()
