# The version is project()'s alone: the library reads it from CORVANE_VERSION (a compile
# definition) and every Windows binary from its VERSIONINFO resource, both made from it here.
if(NOT PROJECT_VERSION_MAJOR MATCHES "^[0-9]+$" OR NOT PROJECT_VERSION_MINOR MATCHES "^[0-9]+$"
   OR NOT PROJECT_VERSION_PATCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "project() must declare a version MAJOR.MINOR.PATCH: '${PROJECT_VERSION}'")
endif()
set(CORVANE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  enable_language(RC)
endif()

# corvane_version_resource(TARGET DESCRIPTION): on Windows, TARGET's file carries a
# VERSIONINFO resource with the declared version, DESCRIPTION and its own file name; nothing
# elsewhere. The resource holds no date and no path, so the same sources give the same bytes.
# Calling it again for a target changes nothing.
function(corvane_version_resource target description)
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
    return()
  endif()
  get_target_property(done ${target} CORVANE_VERSION_RESOURCE)
  if(done)
    return()
  endif()
  set_target_properties(${target} PROPERTIES CORVANE_VERSION_RESOURCE TRUE)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(CORVANE_RC_FILE_TYPE 2)  # VFT_DLL
    set(suffix ${CMAKE_SHARED_LIBRARY_SUFFIX})
  elseif(type STREQUAL "EXECUTABLE")
    set(CORVANE_RC_FILE_TYPE 1)  # VFT_APP
    set(suffix ${CMAKE_EXECUTABLE_SUFFIX})
  else()
    message(FATAL_ERROR "corvane_version_resource: ${target} is no DLL or EXE")
  endif()
  # The file name as the target writes it; OUTPUT_NAME and PREFIX are known at configure time.
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  get_target_property(prefix ${target} PREFIX)
  if(NOT prefix)
    set(prefix "")
  endif()
  if(description MATCHES "[\"\\\\]")
    message(FATAL_ERROR "corvane_version_resource: no quotes or backslashes: '${description}'")
  endif()
  set(CORVANE_RC_DESCRIPTION "${description}")
  set(CORVANE_RC_FILE_NAME "${prefix}${name}${suffix}")
  set(rc ${CMAKE_BINARY_DIR}/version/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
