# Installs the build into a fresh prefix, builds the consumer project against
# it with find_package, and runs it. Expects BUILD_DIR, SOURCE_DIR, WORK_DIR,
# and the build's CXX_FLAGS and LINKER_FLAGS (a sanitizer build needs them).
# A cross build also gives its TOOLCHAIN file and the EMULATOR that runs its
# programs (its words joined by "|"); the consumer then runs with the
# installed DLLs beside it, as on Windows.
file(REMOVE_RECURSE "${WORK_DIR}")
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}")
  endif()
endfunction()
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix")
set(toolchain)
if(TOOLCHAIN)
  # The package is installed outside the target system's root.
  set(toolchain "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}" -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=BOTH)
endif()
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}/build" -G Ninja
    "-DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}" ${toolchain})
run(${CMAKE_COMMAND} --build "${WORK_DIR}/build")
if(EMULATOR)
  string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
  file(GLOB dlls "${WORK_DIR}/prefix/bin/*.dll")
  file(COPY ${dlls} DESTINATION "${WORK_DIR}/build")
  run(${EMULATOR} "${WORK_DIR}/build/consumer.exe")
else()
  run("${WORK_DIR}/build/consumer")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "installed package found, linked and run")
