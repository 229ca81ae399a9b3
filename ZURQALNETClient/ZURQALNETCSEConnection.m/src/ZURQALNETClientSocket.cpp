//===-- ZURQALNETClientSocket.cpp - The client end of the connection -------===//
#include "ZURQALNETClientSocket.h"

#include <cstddef>
#include <utility>

#include "ZURQALNETDiscoveryFiles.h"
#include "ZURQALNETFailureRecorder.h"
#include "ZURQALNETMessageReceiver.h"
#include "ZURQALNETSendText.h"
#include "ZURQALNETUTF8Array.h"

namespace {

const char kReplyTerminator[] = "</response>";
// Seconds SmartReceive waits for a reply's next piece before it reports that
// nothing came and is called again.
constexpr std::int32_t kReceiveWaitSeconds = 100;
constexpr std::int32_t kHighestPort = 65535;

}  // namespace

ZURQALNETClientSocket::ZURQALNETClientSocket(const OZMUnicodeString& portFilePath)
    : _portFilePath(portFilePath),
      _lastFailure(),
      _socket(-1, nullptr),
      _operations(0),
      _pendingReply(nullptr) {
  _socket.SetWaitControl(&_control);
}

ZURQALNETClientSocket::~ZURQALNETClientSocket() {
  DropPendingReply();
}

void ZURQALNETClientSocket::DropPendingReply() {
  delete _pendingReply;
  _pendingReply = nullptr;
}

HRESULT ZURQALNETClientSocket::OpenConnection() {
  ZURQALNETOperationScope operation(_control, _operations);
  DropPendingReply();
  HRESULT result = E_FAIL;
  std::int32_t port = 0;
  if (_portFilePath.GetLengthInChar() > 0) {
    result = ReadPortFromFile(port);
    // No server writes a port outside the TCP range; such a file is damaged,
    // and its low 16 bits could name any other program's server.
    if (SUCCEEDED(result) && (port < 1 || port > kHighestPort)) {
      result = E_FAIL;
      ZURQALNETRecord(_lastFailure, ZURQALNETPlainCause(ZURQALNETFailureStep::kPortFile, result));
    }
    if (SUCCEEDED(result)) {
      if (_socket.GetHandler() != -1) _socket.Close();
      // The server is trusted as the server trusts its client: only at
      // 127.0.0.1, where servers of this module listen, and only when the
      // user's own process listens there. A stale port file may name a port
      // that another program has taken since; it gets no byte of a request.
      const int connected = _socket.ConnectToLocalServer(static_cast<std::uint16_t>(port));
      if (connected == 0) return S_OK;
      ZURQALNETRecord(_lastFailure,
                      ZURQALNETSocketCause(ZURQALNETFailureStep::kConnecting, E_FAIL, connected));
      return E_FAIL;
    }
  } else {
    ZURQALNETRecord(_lastFailure, ZURQALNETPlainCause(ZURQALNETFailureStep::kPortFile, result));
  }
  if (_socket.GetHandler() != -1) _socket.Close();
  return result;
}

HRESULT ZURQALNETClientSocket::ReadPortFromFile(std::int32_t& port) {
  const ZURQALNETCause cause = ZURQALNETDiscoveryFiles::ReadPort(_portFilePath, port);
  if (cause.Failed()) ZURQALNETRecord(_lastFailure, cause);
  return cause.result;
}

HRESULT ZURQALNETClientSocket::ReadPort(std::int32_t& port) {
  return ReadPortFromFile(port);
}

HRESULT ZURQALNETClientSocket::CloseConnection() {
  _socket.Close();
  DropPendingReply();
  return S_OK;
}

HRESULT ZURQALNETClientSocket::IsSocketOpen() {
  return _socket.GetHandler() != -1 ? 1 : 0;
}

std::uint64_t ZURQALNETClientSocket::CreateUTF8Array(const OZMUnicodeString& text, char** buffer) {
  return ZURQALNETCreateUTF8Array(text, buffer);
}

HRESULT ZURQALNETClientSocket::Write(const OZMUnicodeString& request) {
  ZURQALNETOperationScope operation(_control, _operations);
  std::uint32_t sent = 0;
  const int result = ZURQALNETSendText(_socket, request, &sent);
  if (result == 0) return S_OK;
  ZURQALNETRecord(_lastFailure,
                  ZURQALNETSocketCause(ZURQALNETFailureStep::kSending, E_FAIL, result));
  // Part of the request went: the server would take what follows for its
  // rest, so the stream cannot be mended.
  if (sent > 0) CloseConnection();
  return E_FAIL;
}

HRESULT ZURQALNETClientSocket::Read(OZMUnicodeString& reply) {
  // The reply is received into the memory of the one `reply` held before
  // the last Read, and `reply`'s old memory is kept for the next: while
  // replies stay as long, none needs new memory. New memory costs a page
  // fault every 4 KiB and a copy at each doubling, together about as much as
  // receiving the bytes. An ordinary reply gives a long one's memory back.
  ZURQALNETOperationScope operation(_control, _operations);
  ZURQALNETMessageReceiver receiver(kReplyTerminator, std::move(_spare));
  // A reply whose wait was ended goes on where it stopped.
  if (_pendingReply != nullptr) {
    receiver = std::move(*_pendingReply);
    DropPendingReply();
  }
  const int failure = receiver.Receive(_socket, kReceiveWaitSeconds, [](std::size_t) {});
  if (failure != 0) {
    ZURQALNETRecord(_lastFailure,
                    ZURQALNETSocketCause(ZURQALNETFailureStep::kReceiving, E_FAIL, failure));
    if (ZURQALNETMessageReceiver::IsEndedWait(failure)) {
      _pendingReply = ZURQALNETMessageReceiver::KeepForNextRead(std::move(receiver));
      if (_pendingReply == nullptr) _socket.Close();  // its reply's start is lost
      return E_FAIL;
    }
    _socket.Close();
    const std::size_t received = receiver.Text().GetUTF8().size();
    _spare = receiver.TakeMemory();
    ZURQALNETMessageReceiver::KeepForReuse(_spare, received);
    return E_FAIL;
  }
  _spare = std::move(reply);
  _spare.Clear();
  reply = receiver.TakeText();
  const std::size_t size = reply.GetUTF8().size();
  ZURQALNETMessageReceiver::KeepForReuse(reply, size);
  ZURQALNETMessageReceiver::KeepForReuse(_spare, size);
  return S_OK;
}

HRESULT ZURQALNETClientSocket::Interrupt() {
  _control.Interrupt();
  return S_OK;
}

HRESULT ZURQALNETClientSocket::SetWaitLimit(std::int32_t milliseconds) {
  return ZURQALNETSetWaitLimit(_control, milliseconds);
}

HRESULT ZURQALNETClientSocket::GetLastFailure(ZURQALNETFailure* failure) const {
  return ZURQALNETCopyFailure(_lastFailure, failure);
}
