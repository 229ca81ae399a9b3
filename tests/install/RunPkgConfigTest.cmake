# Installs the build into a fresh prefix and builds the consumer program
# without CMake, with the compiler and what `pkg-config --cflags --libs
# ZURQALNETCSEConnection` gives, then runs it. Expects BUILD_DIR, SOURCE
# (the consumer's main.cpp), WORK_DIR, PKG_CONFIG, CXX, and the build's
# CXX_FLAGS and LINKER_FLAGS (a sanitizer build needs them).
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
include(${CMAKE_CURRENT_LIST_DIR}/InstallTestSupport.cmake)
qalnet_run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix")
file(GLOB_RECURSE pc_files "${WORK_DIR}/prefix/*/ZURQALNETCSEConnection.pc")
list(LENGTH pc_files count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one installed ZURQALNETCSEConnection.pc, found: ${pc_files}")
endif()
get_filename_component(pc_dir "${pc_files}" DIRECTORY)
get_filename_component(lib_dir "${pc_dir}" DIRECTORY)

qalnet_run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} ${PKG_CONFIG} --cflags --libs
    ZURQALNETCSEConnection)
string(STRIP "${out}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
separate_arguments(linker_flags UNIX_COMMAND "${LINKER_FLAGS}")
qalnet_run(${CXX} -std=c++17 ${cxx_flags} "${SOURCE}" ${flags} ${linker_flags} -o consumer)
qalnet_run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${lib_dir} ./consumer)
file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "consumer built with pkg-config's flags and run")
