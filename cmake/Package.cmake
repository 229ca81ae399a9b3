# Binary packages with CPack, from a build for installing: a .zip of the
# Windows build (everything `cmake --install` installs), and on Debian the
# packages of Debian's library policy (the `package` preset, which installs
# into /usr, so that the libraries go to the multiarch folder):
#   libozmplatform<N>, libzurqalnetcseconnection<N>  one per SONAME
#   libzurqalnetcseconnection-dev  headers, unversioned links, CMake and
#                                  pkg-config files, the HTML reference (both
#                                  libraries are always used together, so one
#                                  development package serves both)
#   qalnet-tools                   the two programs and their manual pages,
#                                  the protocol's page
#   python3-qalnet                 the engine's end in Python (architecture all)
# each with its copyright file and the changelog made from CHANGELOG.md; the
# library packages are "Multi-Arch: same" (cmake/DebianMultiArch.cmake), and
# the development package carries the protocol document too.
set(CPACK_PACKAGE_NAME "zurqalnetcseconnection")
set(CPACK_PACKAGE_VENDOR "ZURQALNETCSEConnection developers")
set(QALNET_MAINTAINER "ZURQALNETCSEConnection developers <qalnet-developers@example.org>")
set(CPACK_PACKAGE_CONTACT "${QALNET_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "Connection module: a loopback TCP server for a companion process, and its client")
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
# Each package's summary is the first line of its description (with a
# summary for all, CPack would put that one first in every package).
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The system libraries that the programs and libraries need, as
# dpkg-shlibdeps finds them; each library package says which package gives
# its SONAME (shlibs), with the exact version, as the packages of one build
# are installed together.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(QALNET_SO ${QALNET_SOVERSION})
set(QALNET_DEB_PLATFORM libozmplatform${QALNET_SO})
set(QALNET_DEB_MODULE libzurqalnetcseconnection${QALNET_SO})
set(QALNET_DEB_DEV libzurqalnetcseconnection-dev)
set(QALNET_DEB_TOOLS qalnet-tools)
set(QALNET_DEB_PYTHON python3-qalnet)
string(CONCAT QALNET_DEB_EXTENDED
    "The module makes a host application a TCP server on the loopback\n"
    "interface: it publishes its port and process ID in two files in the\n"
    "user's profile folder, waits for a companion engine to connect, and\n"
    "exchanges UTF-8 requests and replies with it, one at a time.")

set(CPACK_COMPONENTS_ALL OZMPlatform ZURQALNETCSEConnection dev tools python)
set(CPACK_DEBIAN_OZMPLATFORM_PACKAGE_NAME ${QALNET_DEB_PLATFORM})
set(CPACK_DEBIAN_OZMPLATFORM_PACKAGE_SECTION libs)
string(CONCAT CPACK_DEBIAN_OZMPLATFORM_DESCRIPTION
    "platform layer of the ZURQALNETCSEConnection module\n"
    "The framework services that the connection module runs on: object\n"
    "model and component registry, Unicode string, trace channels, files\n"
    "and loopback sockets.\n\n${QALNET_DEB_EXTENDED}")
# The libraries' packages let dpkg run ldconfig through its trigger.
set(CPACK_DEBIAN_OZMPLATFORM_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_ZURQALNETCSECONNECTION_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_ZURQALNETCSECONNECTION_PACKAGE_NAME ${QALNET_DEB_MODULE})
set(CPACK_DEBIAN_ZURQALNETCSECONNECTION_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_ZURQALNETCSECONNECTION_DEPENDS OZMPlatform)
string(CONCAT CPACK_DEBIAN_ZURQALNETCSECONNECTION_DESCRIPTION
    "loopback TCP connection module for a companion process\n${QALNET_DEB_EXTENDED}")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${QALNET_DEB_DEV})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS OZMPlatform ZURQALNETCSEConnection)
string(CONCAT CPACK_DEBIAN_DEV_DESCRIPTION
    "development files of the ZURQALNETCSEConnection module\n"
    "Headers, CMake package, pkg-config file and HTML reference for building\n"
    "hosts and engines against the connection module.\n\n${QALNET_DEB_EXTENDED}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${QALNET_DEB_TOOLS})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
set(CPACK_COMPONENT_TOOLS_DEPENDS OZMPlatform ZURQALNETCSEConnection)
string(CONCAT CPACK_DEBIAN_TOOLS_DESCRIPTION
    "host and client programs of the ZURQALNETCSEConnection module\n"
    "qalnet-host serves requests over the module's server socket and answers\n"
    "each with <response>REQUEST</response>; qalnet-client sends requests to\n"
    "it and prints the replies.\n\n${QALNET_DEB_EXTENDED}")
# The example engine, installed with the tools, runs on the Python package.
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS ${QALNET_DEB_PYTHON})
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${QALNET_DEB_PYTHON})
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.7)")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
string(CONCAT CPACK_DEBIAN_PYTHON_DESCRIPTION
    "engine's end of the ZURQALNETCSEConnection protocol for Python 3\n"
    "The qalnet module finds the host through its port file and waits for it,\n"
    "trusts only a host of the user's own, sends requests one at a time and\n"
    "reads each reply, and finds the host again after a lost connection;\n"
    "python3 -m qalnet is an engine on the command line.\n\n${QALNET_DEB_EXTENDED}")
# dpkg-shlibdeps finds the build's own libraries in the build tree; the
# packages that give them are named in the Depends above.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CMAKE_CURRENT_BINARY_DIR}/platform ${CMAKE_CURRENT_BINARY_DIR}/ZURQALNETClient/ZURQALNETCSEConnection.m)

if(QALNET_DEBIAN_PACKAGES)
  find_program(QALNET_GZIP gzip REQUIRED)
  set(QALNET_DEB_DOC_DIR ${PROJECT_BINARY_DIR}/debian-doc)
  configure_file(cmake/copyright.in ${QALNET_DEB_DOC_DIR}/copyright @ONLY)
  add_custom_command(
    OUTPUT ${QALNET_DEB_DOC_DIR}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -DCHANGELOG=${PROJECT_SOURCE_DIR}/CHANGELOG.md
            -DOUTPUT=${QALNET_DEB_DOC_DIR}/changelog.gz -DSOURCE=${CPACK_PACKAGE_NAME}
            "-DMAINTAINER=${QALNET_MAINTAINER}" -DGZIP=${QALNET_GZIP}
            -P ${PROJECT_SOURCE_DIR}/cmake/DebianChangelog.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/DebianChangelog.cmake
    COMMENT "Debian changelog from CHANGELOG.md"
    VERBATIM)
  add_custom_target(qalnet_debian_changelog ALL DEPENDS ${QALNET_DEB_DOC_DIR}/changelog.gz)
  foreach(pair OZMPlatform:${QALNET_DEB_PLATFORM} ZURQALNETCSEConnection:${QALNET_DEB_MODULE}
               dev:${QALNET_DEB_DEV} tools:${QALNET_DEB_TOOLS} python:${QALNET_DEB_PYTHON})
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 component)
    list(GET pair 1 package)
    install(FILES ${QALNET_DEB_DOC_DIR}/copyright ${QALNET_DEB_DOC_DIR}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  endforeach()
  install(FILES docs/protocol.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QALNET_DEB_DEV}
          COMPONENT dev)
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianMultiArch.cmake)
endif()

include(CPack)
