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
