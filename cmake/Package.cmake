# Binary packages with CPack, from a build for installing (the release
# presets): a .deb on Linux, a .zip of the Windows build. Both hold what
# `cmake --install` installs: the libraries (on Windows the DLLs and their
# import libraries), the public headers, the CMake and pkg-config files and
# the two tools.
set(CPACK_PACKAGE_NAME "zurqalnetcseconnection")
set(CPACK_PACKAGE_VENDOR "ZURQALNETCSEConnection developers")
set(CPACK_PACKAGE_CONTACT "ZURQALNETCSEConnection developers <qalnet@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Connection module: a loopback TCP server for a companion process, and its client")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  # The system libraries the package's programs and libraries need, as
  # dpkg-shlibdeps finds them; the package's own libraries are its own.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
