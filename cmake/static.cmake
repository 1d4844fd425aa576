# modpact_prefer_static(TARGET NAME [DEPS...]): points the imported TARGET at
# libNAME.a when the system has it, linked with DEPS (the shared libraries
# its objects call); otherwise TARGET keeps the shared library it found.
function(modpact_prefer_static target name)
  find_library(modpact_static_${name} NAMES lib${name}.a)
  if(NOT modpact_static_${name})
    return()
  endif()
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    # pkg-config targets name their libraries in the link interface.
    set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES ${modpact_static_${name}} ${ARGN})
  else()
    set_target_properties(${target} PROPERTIES
      IMPORTED_LOCATION ${modpact_static_${name}}
      INTERFACE_LINK_LIBRARIES "${ARGN}")
  endif()
endfunction()
