# Installs the build into a fresh prefix and checks what a consumer gets:
#  - exactly the public headers (the four classes, the interface, the string
#    and what they include), none of them naming a test switch;
#  - on ELF systems (NM and OBJDUMP given): each library's SONAME is
#    lib<name>.so.<SOVERSION>, its file lib<name>.so.<VERSION>, and,
#    unless the build has the tests' switches (HOOKS), nothing of a test
#    among the names it exports; the names are listed.
# Expects BUILD_DIR, WORK_DIR, VERSION, SOVERSION, HOOKS, and NM and OBJDUMP
# or neither.
include(${CMAKE_CURRENT_LIST_DIR}/InstallTestSupport.cmake)
qalnet_install_fresh()

set(test_switches
    "TestPeer|OZMTestHooks|OZMFailNextComponentAllocations|OZMDelayFileRemovals|OZMRecordLoadEvent|OZMLoadEvents|TestHooks")
set(expected_headers
    OZMBaseUnknown.h OZMMetaClass.h OZMSocketResults.h OZMSockets.h OZMTypes.h OZMUnicodeString.h
    OZMWaitControl.h
    ZURIQALNETConnection.h ZURIQALNETConnectionControl.h ZURQALNETCSEConnectionExport.h
    ZURQALNETClientSocket.h
    ZURQALNETCSEConnectionVersion.h ZURQALNETConnectionFactory.h ZURQALNETPipe.h ZURQALNETSocket.h)
file(GLOB_RECURSE headers RELATIVE "${WORK_DIR}/include" "${WORK_DIR}/include/*")
list(TRANSFORM expected_headers PREPEND "ZURQALNETCSEConnection/")
list(SORT headers)
list(SORT expected_headers)
if(NOT headers STREQUAL expected_headers)
  message(FATAL_ERROR "installed headers:\n  ${headers}\nexpected:\n  ${expected_headers}")
endif()
foreach(header IN LISTS headers)
  file(STRINGS "${WORK_DIR}/include/${header}" lines REGEX "${test_switches}")
  if(lines)
    message(FATAL_ERROR "${header} names a test switch: ${lines}")
  endif()
endforeach()

if(NOT NM OR NOT OBJDUMP)
  file(REMOVE_RECURSE "${WORK_DIR}")
  return()
endif()
set(report)
foreach(name OZMPlatform ZURQALNETCSEConnection)
  file(GLOB library "${WORK_DIR}/lib*/lib${name}.so.${VERSION}")
  if(NOT library)
    message(FATAL_ERROR "lib${name}.so.${VERSION} is not installed")
  endif()
  execute_process(COMMAND ${OBJDUMP} -p "${library}" OUTPUT_VARIABLE dump)
  string(REPLACE "." "\\." soversion "${SOVERSION}")
  if(NOT dump MATCHES "SONAME +lib${name}\\.so\\.${soversion}\n")
    message(FATAL_ERROR "the SONAME of ${library} is not lib${name}.so.${SOVERSION}")
  endif()
  execute_process(COMMAND ${NM} -D --defined-only --demangle "${library}" OUTPUT_VARIABLE symbols
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} -D failed on ${library}")
  endif()
  string(REGEX MATCHALL "[^\n]*(${test_switches})[^\n]*" found "${symbols}")
  if(found AND NOT HOOKS)
    message(FATAL_ERROR "${library} exports test switches: ${found}")
  endif()
  # Nothing but the layer's and the module's own names: no standard library
  # code that their units instantiate (a name in std::, or a template
  # function's, which shows its return type before a std:: name).
  string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] (std::|[^(\n]* std::)[^\n]*" foreign "${symbols}")
  if(foreign)
    message(FATAL_ERROR "${library} exports names that are not its own: ${foreign}")
  endif()
  string(REGEX MATCHALL "[^\n]* (WSAGetLastError|WSASetLastError|FormatMessageA|LocalFree)[^\n]*"
         windows "${symbols}")
  if(windows)
    message(FATAL_ERROR "${library} exports Windows names: ${windows}")
  endif()
  string(REGEX MATCHALL "\n" lines "${symbols}")
  list(LENGTH lines count)
  string(APPEND report "lib${name}.so.${VERSION}: ${count} names\n${symbols}")
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "the installed surface is the public API\n${report}")
