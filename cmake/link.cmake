# modpact_library(NAME MODULE [SHARED | HEADERS] [ARCHIVES lib...]): the
# imported target PkgConfig::NAME for the pkg-config module MODULE, compiled
# and linked as its own pkg-config data says.
#
# Every command is a short-lived process, so its start-up counts: loading and
# relocating a shared library costs each start, while a static archive adds
# only the objects the program calls. When the system has the static archives
# of all the module's own libraries, they are linked with the rest of the
# module's static link line (pkg-config --static: the libraries those
# archives call). Those are named to the linker as libraries to search, so it
# takes their shared forms, which carry their own dependencies (a dependency's
# static archive would need a link line that the module's data does not
# give); the linker drops the ones that the linked objects never call.
# ARCHIVES names libraries of that rest that are linked from their static
# archives too, whose own dependencies the module's line already names (the
# compression libraries and OpenSSL under libarchive, say); each must have
# its archive.
# Without the archives, or with SHARED, the module's shared libraries are
# linked. HEADERS gives the declarations only, for a library that the program
# loads itself when it needs it.
#
# Each library that the chosen line names must be installed (scripts/setup
# installs them); a missing one stops the configuration with its name.
function(modpact_library name module)
  cmake_parse_arguments(L "SHARED;HEADERS" "" "ARCHIVES" ${ARGN})
  pkg_check_modules(${name} REQUIRED QUIET ${module})
  set(target PkgConfig::${name})
  add_library(${target} INTERFACE IMPORTED)

  set(static TRUE)
  if(L_SHARED OR L_HEADERS)
    set(static FALSE)
  endif()
  set(archives)
  foreach(lib IN LISTS ${name}_LIBRARIES)
    if(NOT static)
      break()
    endif()
    find_library(modpact_archive_${lib} NAMES lib${lib}.a HINTS ${${name}_STATIC_LIBRARY_DIRS})
    if(modpact_archive_${lib})
      list(APPEND archives ${modpact_archive_${lib}})
    else()
      set(static FALSE)
    endif()
  endforeach()

  # The variables that pkg_check_modules set for the chosen line.
  set(line ${name})
  if(static)
    set(line ${name}_STATIC)
  endif()
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${${line}_INCLUDE_DIRS}"
    INTERFACE_COMPILE_OPTIONS "${${line}_CFLAGS_OTHER}")
  if(L_HEADERS)
    message(STATUS "${module}: headers only (loaded at run time)")
    return()
  endif()

  if(static)
    set(libs ${archives})
    set(wanted ${${name}_STATIC_LIBRARIES})
    list(REMOVE_ITEM wanted ${${name}_LIBRARIES})
    list(REMOVE_DUPLICATES wanted)
    foreach(lib IN LISTS wanted)
      if(lib IN_LIST L_ARCHIVES)
        find_library(modpact_archive_${lib} NAMES lib${lib}.a HINTS ${${name}_STATIC_LIBRARY_DIRS})
        if(NOT modpact_archive_${lib})
          message(FATAL_ERROR "${module} is linked with the archive lib${lib}.a, which is not installed (scripts/setup installs it)")
        endif()
        list(APPEND libs ${modpact_archive_${lib}})
        continue()
      endif()
      find_library(modpact_library_${lib} NAMES ${lib} HINTS ${${name}_STATIC_LIBRARY_DIRS})
      if(NOT modpact_library_${lib})
        message(FATAL_ERROR "${module} is linked with -l${lib}, which is not installed (scripts/setup installs it)")
      endif()
      list(APPEND libs ${modpact_library_${lib}})
    endforeach()
    if(wanted)
      list(JOIN wanted " " names)
      message(STATUS "${module}: static archive, with ${names}")
    else()
      message(STATUS "${module}: static archive")
    endif()
  else()
    set(libs ${${name}_LINK_LIBRARIES})
    message(STATUS "${module}: shared library")
  endif()
  set_target_properties(${target} PROPERTIES
    INTERFACE_LINK_LIBRARIES "${libs}"
    INTERFACE_LINK_OPTIONS "${${line}_LDFLAGS_OTHER}")
endfunction()
