//===-- ZURQALNETPipe.h - The placeholder pipe connection ------*- C++ -*-===//
///
/// \file
/// `ZURQALNETPipe` stands in for a connection over a pipe: it accepts every
/// call in any order, succeeds where there is a result, and never exchanges
/// a message. `Connect`, `Listen` and `Close` each show one trace step on the
/// "ZURQALNET" channel; nothing else traces.
///
//===----------------------------------------------------------------------===//
#ifndef ZURQALNET_PIPE_H
#define ZURQALNET_PIPE_H

#include <cstdint>

#include "OZMBaseUnknown.h"
#include "OZMMetaClass.h"
#include "OZMUnicodeString.h"
#include "ZURIQALNETConnection.h"
#include "ZURQALNETCSEConnectionExport.h"

/// The placeholder connection: every operation succeeds and does nothing.
class ZURQALNET_CSE_API ZURQALNETPipe : public ZURIQALNETConnection {
 public:
  /// A pipe with the identifier 0.
  ZURQALNETPipe();
  /// Nothing to release.
  ~ZURQALNETPipe() override;

  // Meta-class functions.
  /// The class's meta-class (name "ZURQALNETPipe"); the same pointer on every call.
  static OZMMetaClass* MetaObject();
  OZMMetaClass* GetMetaObject() const override;
  /// The class name, "ZURQALNETPipe".
  static const char* ClassName();
  const char* IsA() const override;
  /// The class identifier.
  static const GUID& ClassId();
  int IsAKindOf(const char* name) const override;
  /// Gives null: objects are made by the registered creation function.
  static OZMBaseUnknown* CreateItself();

  /// Nothing.
  void Initialize(const std::int32_t& first, const std::int32_t& last) override;
  /// S_OK; the arguments are ignored.
  HRESULT Connect(const OZMUnicodeString& portFileName, const OZMUnicodeString& folder) override;
  /// S_OK.
  HRESULT Listen() override;
  /// Nothing.
  void Close() override;
  /// 1, always.
  std::uint8_t IsConnected() override;
  /// S_OK; nothing is sent.
  HRESULT Write(const OZMUnicodeString& text) override;
  /// S_OK; `text` is left as it was.
  HRESULT Read(OZMUnicodeString& text) override;
  /// The pipe's identifier: 0.
  std::int32_t GetConnectionIdentifier() override;

 private:
  static OZMMetaClass* meta_object;

  std::int32_t _iConnectionIdentifier;
};

/// Creates a pipe through the basic object adapter (see ToCreateBOA).
extern "C" ZURQALNET_CSE_API IUnknown* CreateBOAZURIQALNETConnectionZURQALNETPipe(
    OZMBaseUnknown* outer, OZMBaseUnknown* context);

#endif  // ZURQALNET_PIPE_H
