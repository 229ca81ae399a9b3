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
#if defined(_WIN32) && !defined(OZM_DOXYGEN)
#define OZM_DLL_EXPORT __declspec(dllexport)
#define OZM_DLL_IMPORT __declspec(dllimport)
#else
/// Marks a name that a shared library exports.
#define OZM_DLL_EXPORT __attribute__((visibility("default")))
/// Marks a name that a shared library's consumer imports.
#define OZM_DLL_IMPORT __attribute__((visibility("default")))
#endif

#if defined(OZM_PLATFORM_BUILDING) || defined(OZM_DOXYGEN)
/// Marks what the platform library exports (and a consumer imports).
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
/// Success.
#define S_OK (static_cast<HRESULT>(0))
/// Success, with a "no" or "nothing done" answer.
#define S_FALSE (static_cast<HRESULT>(1))
/// Failure: the operation is not implemented.
#define E_NOTIMPL (static_cast<HRESULT>(0x80004001L))
/// Failure: the object does not offer the interface asked for.
#define E_NOINTERFACE (static_cast<HRESULT>(0x80004002L))
/// Failure: a pointer argument was null.
#define E_POINTER (static_cast<HRESULT>(0x80004003L))
/// Failure, without more detail.
#define E_FAIL (static_cast<HRESULT>(0x80004005L))
/// Failure: no memory was left.
#define E_OUTOFMEMORY (static_cast<HRESULT>(0x8007000EL))
/// Failure: an argument was not valid.
#define E_INVALIDARG (static_cast<HRESULT>(0x80070057L))
#endif

#ifndef SUCCEEDED
/// True when the result `hr` is a success (zero or positive).
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
/// True when the result `hr` is a failure (negative).
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#endif

#if defined(_WIN32)
#include <guiddef.h>
#else
/// A 128-bit identifier of a class or an interface.
struct GUID {
  std::uint32_t Data1;    ///< the first 4 bytes
  std::uint16_t Data2;    ///< the next 2 bytes
  std::uint16_t Data3;    ///< the next 2 bytes
  std::uint8_t Data4[8];  ///< the last 8 bytes
};
/// An interface identifier.
typedef GUID IID;
/// A class identifier.
typedef GUID CLSID;

/// True when `a` and `b` are the same identifier, byte for byte.
inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
/// True when `a` and `b` differ in any byte.
inline bool operator!=(const GUID& a, const GUID& b) {
  return !(a == b);
}
#endif

#endif  // OZM_TYPES_H
