//===-- ZURIQALNETConnection.cpp - The connection interface ---------------===//
#include "ZURIQALNETConnection.h"

// Defines the interface's identifier and registers it under its name on the first MetaObject call,
// whose result, even null, is kept for all later calls.
const IID IID_ZURIQALNETConnection = {
    0x5A1E0C3B, 0x7D21, 0x4E8A, {0x9B, 0x42, 0x1C, 0x6F, 0x3D, 0x80, 0xA5, 0x17}};

ZURIQALNETConnection::ZURIQALNETConnection() = default;

ZURIQALNETConnection::~ZURIQALNETConnection() = default;

OZMMetaClass* ZURIQALNETConnection::MetaObject() {
  static OZMMetaClass* const meta =
      OZMMetaClass::DeclareInterface("ZURIQALNETConnection", IID_ZURIQALNETConnection);
  return meta;
}
