# Installs the build into a fresh prefix and checks that every place that
# gives the version gives the same one: the version header's numbers and
# text, the CMake package, the pkg-config file, each library's file name and
# SONAME, the tools' --version, and the newest released section of
# CHANGELOG.md.
# Expects BUILD_DIR, WORK_DIR, CHANGELOG; PKG_CONFIG and OBJDUMP when found.
include(${CMAKE_CURRENT_LIST_DIR}/../install/InstallTestSupport.cmake)
qalnet_install_fresh()
set(wrong)

file(STRINGS "${WORK_DIR}/include/ZURQALNETCSEConnection/ZURQALNETCSEConnectionVersion.h" defines
     REGEX "^#define ZURQALNETCSECONNECTION_VERSION_")
foreach(part MAJOR MINOR PATCH STRING)
  set(${part})
  foreach(line IN LISTS defines)
    if(line MATCHES "^#define ZURQALNETCSECONNECTION_VERSION_${part} \"?([^\"]*)\"?$")
      set(${part} "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()
set(version "${MAJOR}.${MINOR}.${PATCH}")
if(NOT version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "the version header's numbers are not three numbers: ${version}")
endif()
if(NOT STRING STREQUAL version)
  list(APPEND wrong "header: VERSION_STRING \"${STRING}\" against the numbers ${version}")
endif()

file(GLOB config_version "${WORK_DIR}/lib*/cmake/ZURQALNETCSEConnection/ZURQALNETCSEConnectionConfigVersion.cmake"
     "${WORK_DIR}/lib/*/cmake/ZURQALNETCSEConnection/ZURQALNETCSEConnectionConfigVersion.cmake")
set(PACKAGE_FIND_VERSION ${version})
include("${config_version}")
if(NOT PACKAGE_VERSION STREQUAL version OR NOT PACKAGE_VERSION_EXACT)
  list(APPEND wrong "CMake package: ${PACKAGE_VERSION}")
endif()

if(PKG_CONFIG)
  get_filename_component(cmake_dir "${config_version}" DIRECTORY)
  get_filename_component(lib_dir "${cmake_dir}/../.." ABSOLUTE)
  set(ENV{PKG_CONFIG_PATH} "${lib_dir}/pkgconfig")
  execute_process(COMMAND ${PKG_CONFIG} --modversion ZURQALNETCSEConnection
                  OUTPUT_VARIABLE said OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT said STREQUAL version)
    list(APPEND wrong "pkg-config: \"${said}\"")
  endif()
endif()

if(OBJDUMP)
  # The SONAME's number: the major version, and while it is 0 the minor too.
  if(MAJOR EQUAL 0)
    set(soversion "0.${MINOR}")
  else()
    set(soversion "${MAJOR}")
  endif()
  string(REPLACE "." "\\." soversion_pattern "${soversion}")
  foreach(name OZMPlatform ZURQALNETCSEConnection)
    file(GLOB_RECURSE library "${WORK_DIR}/lib*/lib${name}.so.${version}")
    if(NOT library)
      list(APPEND wrong "lib${name}: no lib${name}.so.${version} installed")
      continue()
    endif()
    execute_process(COMMAND ${OBJDUMP} -p "${library}" OUTPUT_VARIABLE dump)
    if(NOT dump MATCHES "SONAME +lib${name}\\.so\\.${soversion_pattern}\n")
      list(APPEND wrong "lib${name}: SONAME is not lib${name}.so.${soversion}")
    endif()
  endforeach()
endif()

foreach(tool qalnet-host qalnet-client)
  if(EXISTS "${WORK_DIR}/bin/${tool}")
    execute_process(COMMAND "${WORK_DIR}/bin/${tool}" --version OUTPUT_VARIABLE said
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    # The project's version, and after it the protocol's: "TOOL 0.1.0 (protocol 1)".
    string(REGEX REPLACE " \\(protocol [0-9]+\\)$" "" said_project "${said}")
    if(NOT said_project STREQUAL "${tool} ${version}")
      list(APPEND wrong "${tool} --version: \"${said}\"")
    endif()
  endif()
endforeach()

# The newest released section; "## Unreleased" may stand above it.
file(STRINGS "${CHANGELOG}" headings REGEX "^## ")
list(FILTER headings EXCLUDE REGEX "^## Unreleased$")
list(GET headings 0 newest)
if(NOT newest MATCHES "^## ${version} - ")
  list(APPEND wrong "CHANGELOG.md's newest released section: \"${newest}\"")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
if(wrong)
  list(JOIN wrong "\n  " wrong)
  message(FATAL_ERROR "the version header says ${version}; other places say otherwise:\n  ${wrong}")
endif()
message(STATUS "header, CMake package, pkg-config, SONAMEs, --version and CHANGELOG.md: ${version}")
