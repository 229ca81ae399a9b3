//===-- ZURQALNETCSEConnection.cpp - The module as a whole -----------------===//
//
// The module marker and, on Windows, the library's entry routine. On POSIX
// systems nothing runs at load besides the units' static set-up.
//
//===----------------------------------------------------------------------===//
#include "ZURQALNETCSEConnectionExport.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// The module needs no per-thread notifications; switching them off spares
// every thread start and end in the host a call into the module.
BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
  return TRUE;
}
#endif

extern "C" int BRAXEL_TORVIK_QWB2_INTERNAL_ZURQALNETCSEConnection() {
  return 1;
}
