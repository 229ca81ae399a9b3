# Windows version resources: qalnet_add_version_resource(target description)
# gives a DLL or program of the build a VERSIONINFO resource with the
# project's name and version (Explorer's "Details" tab, and what installers
# compare). Needs the RC language, which the top-level project enables on
# Windows. Elsewhere it does nothing.
function(qalnet_add_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(QALNET_RC_FILE_TYPE VFT_APP)
  elseif(type STREQUAL "SHARED_LIBRARY")
    set(QALNET_RC_FILE_TYPE VFT_DLL)
  else()
    message(FATAL_ERROR "qalnet_add_version_resource: ${target} is neither a DLL nor a program")
  endif()
  set(QALNET_RC_DESCRIPTION "${description}")
  set(QALNET_RC_TARGET "${target}")
  # The four numbers of the binary version: major, minor, patch, 0.
  set(QALNET_RC_VERSION_NUMBERS
      "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(configured ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc.in)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/VersionResource.rc.in ${configured} @ONLY)
  # The file name comes from the target, known only when generating.
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc INPUT ${configured})
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
endfunction()
