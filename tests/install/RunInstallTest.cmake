# Installs the build into a fresh prefix and moves that prefix elsewhere, as
# an unpacked archive is; then finds the package there (its exact VERSION and
# both components; and fails, saying why, for a component it does not have),
# builds the consumer project against it with find_package, and runs it.
# Expects BUILD_DIR, SOURCE_DIR (the consumer), PROBE_DIR, WORK_DIR, VERSION,
# and the build's CXX_FLAGS and LINKER_FLAGS (a sanitizer build needs them).
# A cross build also gives its TOOLCHAIN file and the EMULATOR that runs its
# programs (its words joined by "|"); the consumer then runs with the
# installed DLLs beside it, as on Windows.
file(REMOVE_RECURSE "${WORK_DIR}")
include(${CMAKE_CURRENT_LIST_DIR}/InstallTestSupport.cmake)
file(MAKE_DIRECTORY "${WORK_DIR}")
qalnet_run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK_DIR}/installed")
file(RENAME "${WORK_DIR}/installed" "${WORK_DIR}/moved")
set(prefix "${WORK_DIR}/moved")

set(configure_args -G Ninja "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
                   "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
if(TOOLCHAIN)
  # The package is installed outside the target system's root.
  list(APPEND configure_args "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}"
       -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=BOTH)
endif()

qalnet_run(${CMAKE_COMMAND} -S "${PROBE_DIR}" -B "${WORK_DIR}/probe" ${configure_args}
    -DPROBE_VERSION=${VERSION} "-DPROBE_COMPONENTS=ZURQALNETCSEConnection;OZMPlatform")
execute_process(COMMAND ${CMAKE_COMMAND} -S "${PROBE_DIR}" -B "${WORK_DIR}/probe-unknown"
                        ${configure_args} -DPROBE_VERSION=${VERSION}
                        -DPROBE_COMPONENTS=NoSuchPart
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(result EQUAL 0 OR NOT out MATCHES "has no component NoSuchPart")
  message(FATAL_ERROR "asked for the component NoSuchPart, the package did not refuse it "
                      "saying why:\n${out}")
endif()

qalnet_run(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}/build" ${configure_args})
qalnet_run(${CMAKE_COMMAND} --build "${WORK_DIR}/build")
if(EMULATOR)
  string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
  file(GLOB dlls "${prefix}/bin/*.dll")
  file(COPY ${dlls} DESTINATION "${WORK_DIR}/build")
  qalnet_run(${EMULATOR} "${WORK_DIR}/build/consumer.exe")
else()
  qalnet_run("${WORK_DIR}/build/consumer")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "installed package found in a moved prefix, linked and run")
