# Installs the libraries, the public headers, a CMake package and a
# pkg-config file, so that another project can write
#   find_package(ZURQALNETCSEConnection CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE ZURQALNETCSEConnection::ZURQALNETCSEConnection)
# or build with `pkg-config --cflags --libs ZURQALNETCSEConnection`. The
# headers go to include/ZURQALNETCSEConnection, and both that folder and
# include are on the include path: `#include <ZURQALNETConnectionFactory.h>`
# and `#include <ZURQALNETCSEConnection/ZURQALNETConnectionFactory.h>` work.
include(CMakePackageConfigHelpers)

set(QALNET_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZURQALNETCSEConnection)
set(QALNET_HEADER_DIR ${CMAKE_INSTALL_INCLUDEDIR}/ZURQALNETCSEConnection)

# Components, one for each binary package: each library on its own (its
# SONAME's package), "dev" for what building against them needs (headers,
# the unversioned links, the CMake and pkg-config files, the reference),
# "tools" for the programs and their manual pages. Shared libraries are not
# executable, as Debian has them.
set(QALNET_LIBRARY_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
foreach(library OZMPlatform ZURQALNETCSEConnection)
  install(TARGETS ${library}
          EXPORT ZURQALNETCSEConnectionTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} PERMISSIONS ${QALNET_LIBRARY_PERMISSIONS}
                  COMPONENT ${library} NAMELINK_COMPONENT dev
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${library}
          FILE_SET HEADERS DESTINATION ${QALNET_HEADER_DIR} COMPONENT dev
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endforeach()

install(EXPORT ZURQALNETCSEConnectionTargets
        NAMESPACE ZURQALNETCSEConnection::
        DESTINATION ${QALNET_CMAKE_DIR}
        COMPONENT dev)

# The package's components are its two libraries, by their target names.
set(QALNET_PACKAGE_COMPONENTS ZURQALNETCSEConnection OZMPlatform)
configure_package_config_file(cmake/ZURQALNETCSEConnectionConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/ZURQALNETCSEConnectionConfig.cmake
                              INSTALL_DESTINATION ${QALNET_CMAKE_DIR})
# A version asked for is met by the libraries of its ABI only, the rule of
# their SONAME: the same minor version while the major one is 0 (0.2 takes
# 0.2.x, not 0.1 or 0.3), the same major one after.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(QALNET_VERSION_COMPATIBILITY SameMinorVersion)
else()
  set(QALNET_VERSION_COMPATIBILITY SameMajorVersion)
endif()
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ZURQALNETCSEConnectionConfigVersion.cmake
                                 COMPATIBILITY ${QALNET_VERSION_COMPATIBILITY})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ZURQALNETCSEConnectionConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/ZURQALNETCSEConnectionConfigVersion.cmake
        DESTINATION ${QALNET_CMAKE_DIR}
        COMPONENT dev)

# pkg-config: the paths are taken relative to the .pc file's own folder, so
# an installed tree works wherever it is moved to, as the CMake package does.
set(QALNET_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
foreach(dir QALNET_PC_DIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
  if(IS_ABSOLUTE "${${dir}}")
    message(FATAL_ERROR "${dir} must be relative to the install prefix for the pkg-config file "
                        "(it is ${${dir}})")
  endif()
endforeach()
file(RELATIVE_PATH QALNET_PC_PREFIX /prefix/${QALNET_PC_DIR} /prefix)
string(REGEX REPLACE "/$" "" QALNET_PC_PREFIX "${QALNET_PC_PREFIX}")
configure_file(cmake/ZURQALNETCSEConnection.pc.in
               ${CMAKE_CURRENT_BINARY_DIR}/ZURQALNETCSEConnection.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ZURQALNETCSEConnection.pc DESTINATION ${QALNET_PC_DIR}
        COMPONENT dev)

# For engine authors: the wire, and an engine that follows it (with the tools).
install(FILES docs/protocol.md examples/engine.py DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT tools)

# The engine's end in Python (python/qalnet), into the prefix's Python module
# folder (QALNET_PYTHON_DIR): its own component and package.
set(QALNET_PYTHON_MODULES __init__ __main__ client connecting errors framing owner portfile)
list(TRANSFORM QALNET_PYTHON_MODULES PREPEND python/qalnet/ OUTPUT_VARIABLE QALNET_PYTHON_FILES)
list(TRANSFORM QALNET_PYTHON_FILES APPEND .py)
install(FILES ${QALNET_PYTHON_FILES} DESTINATION ${QALNET_PYTHON_DIR}/qalnet COMPONENT python)
