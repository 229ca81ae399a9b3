//===-- OZMSockets.cpp - The read-ahead of a connected socket -------------===//
//
// The parts of OZMSockets that are the same on every system: SmartReceive's
// read-ahead buffer, and the look at an accepted stream's first bytes. The
// receive itself, and everything else, is the backend's.
//
//===----------------------------------------------------------------------===//
#include "OZMSockets.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "OZMForeignProtocol.h"
#include "OZMSocketBackend.h"

using ozm_platform::StoreSocketError;

namespace {

constexpr std::size_t kReadAheadSize = 64 * 1024;

}  // namespace

OZMSockets::OZMSockets(std::int32_t handle, OZMSocketConnector* connector)
    : _handle(handle < 0 ? -1 : handle),
      _connector(connector),
      _waitSeconds(-1),
      _readAhead(),
      _readBegin(0),
      _readEnd(0),
      _streamStart(connector != nullptr ? StreamStart::kChecking : StreamStart::kOwnProtocol) {}

int OZMSockets::SmartReceive(char* buffer, std::uint32_t size, std::int32_t waitSeconds,
                             std::uint32_t* received, std::int32_t flags) {
  if (received == nullptr) return StoreSocketError(OZMSOCK_E_INVALID);
  *received = 0;
  if ((buffer == nullptr && size > 0) || flags != 0) return StoreSocketError(OZMSOCK_E_INVALID);
  if (_handle < 0) return StoreSocketError(OZMSOCK_E_NOT_OPEN);
  if (_streamStart == StreamStart::kForeign) return StoreSocketError(OZMSOCK_E_FOREIGN_PROTOCOL);
  if (size == 0) return 0;

  // While an accepted stream's start is undecided its bytes stay in the
  // buffer and later ones are appended to them.
  while (_readBegin == _readEnd || _streamStart == StreamStart::kChecking) {
    if (_readBegin == _readEnd) _readBegin = _readEnd = 0;
    if (!_readAhead) {
      _readAhead.reset(new (std::nothrow) char[kReadAheadSize]);
      if (!_readAhead) return StoreSocketError(ozm_platform::kSocketNoMemory);
    }
    std::size_t n = 0;
    const int result =
        ozm_platform::ReceiveSome(_handle, _readAhead.get() + _readEnd, kReadAheadSize - _readEnd,
                                  waitSeconds, &_waitSeconds, &n);
    if (result != 0) return result;
    if (n == 0) {
      if (_readBegin == _readEnd) return StoreSocketError(OZMSOCK_E_PEER_CLOSED);
      _streamStart = StreamStart::kOwnProtocol;  // closed on a pattern's start: hand it out
      break;
    }
    _readEnd += n;
    if (_streamStart == StreamStart::kChecking) {
      const ozm_platform::StreamStartKind kind =
          ozm_platform::ClassifyStreamStart(_readAhead.get(), _readEnd);
      if (kind == ozm_platform::StreamStartKind::kForeign) {
        _streamStart = StreamStart::kForeign;
        _readBegin = _readEnd = 0;
        return StoreSocketError(OZMSOCK_E_FOREIGN_PROTOCOL);
      }
      if (kind == ozm_platform::StreamStartKind::kOwn) _streamStart = StreamStart::kOwnProtocol;
    }
  }

  const std::size_t count = std::min<std::size_t>(size, _readEnd - _readBegin);
  std::memcpy(buffer, _readAhead.get() + _readBegin, count);
  _readBegin += count;
  *received = static_cast<std::uint32_t>(count);
  return 0;
}
