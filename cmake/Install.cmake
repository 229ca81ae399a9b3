# Installs the libraries, the public headers and a CMake package, so that
# another project can write
#   find_package(ZURQALNETCSEConnection CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE ZURQALNETCSEConnection::ZURQALNETCSEConnection)
include(CMakePackageConfigHelpers)

set(QALNET_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZURQALNETCSEConnection)

install(TARGETS OZMPlatform ZURQALNETCSEConnection
        EXPORT ZURQALNETCSEConnectionTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ZURQALNETCSEConnection)

install(EXPORT ZURQALNETCSEConnectionTargets
        NAMESPACE ZURQALNETCSEConnection::
        DESTINATION ${QALNET_CMAKE_DIR})

configure_package_config_file(cmake/ZURQALNETCSEConnectionConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/ZURQALNETCSEConnectionConfig.cmake
                              INSTALL_DESTINATION ${QALNET_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ZURQALNETCSEConnectionConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ZURQALNETCSEConnectionConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/ZURQALNETCSEConnectionConfigVersion.cmake
        DESTINATION ${QALNET_CMAKE_DIR})
