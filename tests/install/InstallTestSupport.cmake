# What the install tests' scripts share. qalnet_run(COMMAND...) runs a command
# in WORK_DIR and stops the test with its output when it fails; its output is
# left in `out`.
function(qalnet_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out
                  WORKING_DIRECTORY "${WORK_DIR}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# qalnet_install_fresh(): installs BUILD_DIR into a new, empty WORK_DIR and
# stops the test when the install fails.
function(qalnet_install_fresh)
  file(REMOVE_RECURSE "${WORK_DIR}")
  execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK_DIR}"
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "install failed: ${error}")
  endif()
endfunction()
