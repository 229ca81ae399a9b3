cmake_minimum_required(VERSION 3.25)
# Reads the export table of the module's DLL with objdump and checks that it
# offers the module's plain names unmangled, the four classes, and nothing of
# the library's internals. Expects OBJDUMP and DLL.
execute_process(COMMAND "${OBJDUMP}" -p "${DLL}" RESULT_VARIABLE result OUTPUT_VARIABLE dump
                ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${error}")
endif()

# The names: the lines "[ N] NAME" after "[Ordinal/Name Pointer] Table".
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" start)
if(start LESS 0)
  message(FATAL_ERROR "${DLL} has no export name table")
endif()
string(SUBSTRING "${dump}" ${start} -1 table)
string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\] [^\n]+" entries "${table}")
set(names)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^\n\t\\[ *[0-9]+\\] " "" name "${entry}")
  list(APPEND names "${name}")
endforeach()

set(missing)
foreach(name BRAXEL_TORVIK_QWB2_INTERNAL_ZURQALNETCSEConnection
             CreateBOAZURIQALNETConnectionZURQALNETSocket
             CreateBOAZURIQALNETConnectionZURQALNETPipe)
  if(NOT name IN_LIST names)
    list(APPEND missing "${name}")
  endif()
endforeach()
# Each class: its virtual table, its type information and its destructor.
foreach(class 15ZURQALNETSocket 21ZURQALNETClientSocket 13ZURQALNETPipe
              26ZURQALNETConnectionFactory)
  foreach(name _ZTV${class} _ZTI${class} _ZN${class}D1Ev)
    if(NOT name IN_LIST names)
      list(APPEND missing "${name}")
    endif()
  endforeach()
endforeach()
if(missing)
  message(FATAL_ERROR "not exported by ${DLL}: ${missing}")
endif()

set(internal)
foreach(name IN LISTS names)
  if(name MATCHES "MessageReceiver|_Z[0-9]+ZURQALNETCreateUTF8Array|tr_ZURQALNET|dictionaryEntry")
    list(APPEND internal "${name}")
  endif()
endforeach()
if(internal)
  message(FATAL_ERROR "internals exported by ${DLL}: ${internal}")
endif()
list(LENGTH names count)
message(STATUS "${count} names exported, the module's among them")
