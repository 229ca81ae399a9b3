//===-- OZMTypes.h - Result codes, identifiers and export macros --*- C++ -*-===//
///
/// \file
/// The vocabulary shared by every library of the platform layer and by the
/// module: 32-bit HRESULT result codes, 128-bit identifiers (GUIDs) and the
/// macros that mark what a shared library exports.
///
/// A result is a success when it is not negative. The layer itself uses
/// S_OK, E_FAIL, E_INVALIDARG, E_NOINTERFACE, E_OUTOFMEMORY and E_NOTIMPL.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_TYPES_H
#define OZM_TYPES_H

#include <cstdint>

// Symbols of a shared library are hidden unless marked. OZM_PLATFORM_API marks
// what the platform library exports; the module uses its own macro.
#if defined(_WIN32)
#define OZM_DLL_EXPORT __declspec(dllexport)
#define OZM_DLL_IMPORT __declspec(dllimport)
#else
#define OZM_DLL_EXPORT __attribute__((visibility("default")))
#define OZM_DLL_IMPORT __attribute__((visibility("default")))
#endif

#if defined(OZM_PLATFORM_BUILDING)
#define OZM_PLATFORM_API OZM_DLL_EXPORT
#else
#define OZM_PLATFORM_API OZM_DLL_IMPORT
#endif

/// A 32-bit result code: not negative on success, negative on failure.
#if defined(_WIN32)
typedef long HRESULT;  // identical to the system's own typedef
#else
typedef std::int32_t HRESULT;
#endif
static_assert(sizeof(HRESULT) == 4, "HRESULT must be 32 bits wide");

#ifndef S_OK
#define S_OK (static_cast<HRESULT>(0))
#define S_FALSE (static_cast<HRESULT>(1))
#define E_NOTIMPL (static_cast<HRESULT>(0x80004001L))
#define E_NOINTERFACE (static_cast<HRESULT>(0x80004002L))
#define E_POINTER (static_cast<HRESULT>(0x80004003L))
#define E_FAIL (static_cast<HRESULT>(0x80004005L))
#define E_OUTOFMEMORY (static_cast<HRESULT>(0x8007000EL))
#define E_INVALIDARG (static_cast<HRESULT>(0x80070057L))
#endif

#ifndef SUCCEEDED
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#endif

#if defined(_WIN32)
#include <guiddef.h>
#else
/// A 128-bit identifier of a class or an interface.
struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;

inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
inline bool operator!=(const GUID& a, const GUID& b) {
  return !(a == b);
}
#endif

#endif  // OZM_TYPES_H
