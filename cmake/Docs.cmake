# The HTML reference of the installed headers, by Doxygen: the target `docs`
# (build/PRESET/docs/html/index.html). Its main page is docs/mainpage.md
# (what the module is, where to start), and docs/protocol.md is a page of it
# (the wire, for engine authors). Every public declaration must be
# documented and every reference resolve: in the developers' presets
# (QALNET_WERROR) a warning fails the target. QALNET_BUILD_DOCS builds it with
# every build and installs it with the development files.
find_package(Doxygen QUIET)
if(NOT DOXYGEN_FOUND)
  if(QALNET_BUILD_DOCS)
    message(FATAL_ERROR "QALNET_BUILD_DOCS needs Doxygen (bash .ci/install-deps package)")
  endif()
  return()
endif()

get_target_property(QALNET_DOC_MODULE_HEADERS ZURQALNETCSEConnection HEADER_SET)
get_target_property(QALNET_DOC_PLATFORM_HEADERS OZMPlatform HEADER_SET)
set(QALNET_DOC_HEADERS ${QALNET_DOC_PLATFORM_HEADERS} ${QALNET_DOC_MODULE_HEADERS})
set(QALNET_DOC_MAIN_PAGE ${PROJECT_SOURCE_DIR}/docs/mainpage.md)
set(QALNET_DOC_PAGES ${QALNET_DOC_MAIN_PAGE} ${PROJECT_SOURCE_DIR}/docs/protocol.md)
list(JOIN QALNET_DOC_HEADERS " " QALNET_DOC_INPUT)
list(JOIN QALNET_DOC_PAGES " " QALNET_DOC_PAGE_INPUT)
if(QALNET_WERROR)
  set(QALNET_DOC_WARN_AS_ERROR FAIL_ON_WARNINGS)
else()
  set(QALNET_DOC_WARN_AS_ERROR NO)
endif()
set(QALNET_DOC_OUTPUT ${PROJECT_BINARY_DIR}/docs)
configure_file(docs/Doxyfile.in ${QALNET_DOC_OUTPUT}/Doxyfile @ONLY)

if(QALNET_BUILD_DOCS)
  set(QALNET_DOC_ALL ALL)
endif()
add_custom_command(
  OUTPUT ${QALNET_DOC_OUTPUT}/html/index.html
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${QALNET_DOC_OUTPUT}/html
  COMMAND Doxygen::doxygen ${QALNET_DOC_OUTPUT}/Doxyfile
  DEPENDS ${QALNET_DOC_HEADERS} ${QALNET_DOC_PAGES} ${QALNET_DOC_OUTPUT}/Doxyfile
  WORKING_DIRECTORY ${QALNET_DOC_OUTPUT}
  COMMENT "HTML reference of the installed headers (Doxygen)"
  VERBATIM)
add_custom_target(docs ${QALNET_DOC_ALL} DEPENDS ${QALNET_DOC_OUTPUT}/html/index.html)

if(QALNET_BUILD_DOCS)
  set(QALNET_DOC_INSTALL_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME})
  if(QALNET_DEBIAN_PACKAGES)
    set(QALNET_DOC_INSTALL_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/libzurqalnetcseconnection-dev)
  endif()
  install(DIRECTORY ${QALNET_DOC_OUTPUT}/html DESTINATION ${QALNET_DOC_INSTALL_DIR} COMPONENT dev)
endif()
