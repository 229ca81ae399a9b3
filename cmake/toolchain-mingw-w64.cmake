# Cross-compiles for 64-bit Windows with the MinGW-w64 compilers of the
# "posix" thread model (the "win32" ones have no std::thread or std::mutex).
# The GCC, C++ and winpthreads runtimes are linked statically, so the
# executables and DLLs need no other DLL than the system's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QALNET_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QALNET_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QALNET_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QALNET_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${QALNET_MINGW_TRIPLE}-objdump CACHE FILEPATH "objdump for PE files")

# Libraries, headers and packages for the target come from its own root, not
# from the build machine's; a project that finds a package installed
# elsewhere for the target says so with CMAKE_FIND_ROOT_PATH_MODE_PACKAGE=BOTH.
set(CMAKE_FIND_ROOT_PATH /usr/${QALNET_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
if(NOT DEFINED CMAKE_FIND_ROOT_PATH_MODE_PACKAGE)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
endif()

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Programs built here (the tests, and the test discovery) run through wine,
# with a wine prefix under the build folder (see cmake/wine-run.sh).
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${CMAKE_BINARY_DIR}/wine-prefix"
    CACHE STRING "How programs built here are run")
