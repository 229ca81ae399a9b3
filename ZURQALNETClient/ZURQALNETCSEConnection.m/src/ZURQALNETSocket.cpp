//===-- ZURQALNETSocket.cpp - The server end of the connection -------------===//
//
// The socket unit: the server socket's operations, its registration with the
// component registry, and its three trace channels (it writes to
// "ZURQALNETDetails"). How it starts (the port, the files) is in
// ZURQALNETSocketStart.cpp.
//
//===----------------------------------------------------------------------===//
#include "ZURQALNETSocket.h"

#include <utility>

#include "OZMSocketConnector.h"
#include "ZURQALNETClientTrace.h"
#include "ZURQALNETComponent.h"
#include "ZURQALNETDiscoveryFiles.h"
#include "ZURQALNETFailureRecorder.h"
#include "ZURQALNETMessageReceiver.h"
#include "ZURQALNETSendText.h"
#include "ZURQALNETSocketChannel.h"
#include "ZURQALNETSystemUtils.h"
#include "ZURQALNETUnitOrder.h"

namespace {

ZURQALNET_UNIT_TRACE_CHANNELS(ZURQALNET_SOCKET_UNIT_PRIORITY);

// Seconds SmartReceive waits for a request's next piece before it reports
// that nothing came and is called again.
constexpr std::int32_t kReceiveWaitSeconds = 15;

const char kRequestTerminator[] = "/>";

long AsLong(HRESULT result) {
  return static_cast<long>(result);
}

// What Listen gives for the accept's result: 0 and the layer's own codes
// (all negative) as they are; the system's error numbers, which are positive
// and as a result would read as success, as E_FAIL.
HRESULT ListenResult(int accepted) {
  return accepted > 0 ? E_FAIL : static_cast<HRESULT>(accepted);
}

// The lines a failed receive of a request leaves in the trace.
void TraceReceiveFailure(ZURQALNETClientTrace& trace, int received,
                         const OZMUnicodeString& receivedSoFar) {
  if (received == OZMSOCK_E_FOREIGN_PROTOCOL) {
    trace << " Refused: the client speaks HTTP, TLS or STUN, not this protocol"
          << "\n";
  }
  trace << " Message received so far: \n" << receivedSoFar << "\n";
  trace << " Receive : Failed in Server Socket Read : Error " << static_cast<std::int32_t>(received)
        << "\n";
  trace << " Read Failed >>> After Read : Socket Read Counter = "
        << ZURQALNETClientUtils::_iSocketRead << "\n";
}

}  // namespace

ZURQALNETClientTrace& ZURQALNETSocketDetails() {
  return tr_ZURQALNETDetails;
}

ZURQALNET_DEFINE_COMPONENT(ZURQALNETSocket, CreateBOAZURIQALNETConnectionZURQALNETSocket,
                           ZURQALNET_SOCKET_UNIT_PRIORITY)

//===-- Construction and the port range -----------------------------------===//

ZURQALNETSocket::ZURQALNETSocket()
    : _pConnector(nullptr),
      _pClientSocket(nullptr),
      _clientSocketHandle(~std::uint64_t{0}),
      _clientAddress(),
      _iPortRangeStart(-1),
      _iPortRangeEnd(-1),
      _iConnectionIdentifier(0),
      _operations(0),
      _lastFailure(),
      _pPendingRequest(nullptr) {}

ZURQALNETSocket::~ZURQALNETSocket() {
  ZURQALNETSocket::Close();
  _pConnector = nullptr;
  _pClientSocket = nullptr;
}

void ZURQALNETSocket::DropPendingRequest() {
  delete _pPendingRequest;
  _pPendingRequest = nullptr;
}

void ZURQALNETSocket::Initialize(const std::int32_t& first, const std::int32_t& last) {
  _iPortRangeStart = first;
  _iPortRangeEnd = last;
}

std::int32_t ZURQALNETSocket::GetConnectionIdentifier() {
  return _iConnectionIdentifier;
}

//===-- The control interface ----------------------------------------------===//

HRESULT ZURQALNETSocket::QueryInterface(const IID& iid, void** object) {
  // The second interface lies in a base of its own, at another address than
  // the object's: OZMBaseUnknown would hand out the first base's.
  if (object != nullptr && iid == IID_ZURIQALNETConnectionControl) {
    AddRef();
    *object = static_cast<ZURIQALNETConnectionControl*>(this);
    return S_OK;
  }
  return OZMBaseUnknown::QueryInterface(iid, object);
}

unsigned long ZURQALNETSocket::AddRef() {
  return OZMBaseUnknown::AddRef();
}

unsigned long ZURQALNETSocket::Release() {
  return OZMBaseUnknown::Release();
}

HRESULT ZURQALNETSocket::Interrupt() {
  _control.Interrupt();
  return S_OK;
}

HRESULT ZURQALNETSocket::SetWaitLimit(std::int32_t milliseconds) {
  return ZURQALNETSetWaitLimit(_control, milliseconds);
}

HRESULT ZURQALNETSocket::GetLastFailure(ZURQALNETFailure* failure) {
  return ZURQALNETCopyFailure(_lastFailure, failure);
}

//===-- Accepting and closing the client -----------------------------------===//

HRESULT ZURQALNETSocket::Connect(const OZMUnicodeString& portFileName,
                                 const OZMUnicodeString& folder) {
  ZURQALNETClientTraceStep step(&tr_ZURQALNETDetails, "ZURQALNETSocket::Connect");
  ZURQALNETClientTrace& trace = step.Trace();
  // One wait limit for the start and the wait for the client together.
  ZURQALNETOperationScope operation(_control, _operations);

  HRESULT result = InitServerSocket(portFileName, folder);
  // InitServerSocket gives S_OK also when no port could be opened or a file
  // not written: then there is no connector.
  if (FAILED(result) || _pConnector == nullptr) {
    trace << "Failed in InitServerSocket : Initializing Server Socket failed. "
          << "\n";
    return E_FAIL;
  }
  result = Listen();
  if (FAILED(result) || _pClientSocket == nullptr) {
    trace << "Failed in Listen : Server Socket failed while listening. "
          << "\n";
    _lastFailure.result = E_FAIL;  // what Connect gives, not Listen
    return E_FAIL;
  }
  trace << ZURQALNETClientTrace_returns << AsLong(result) << ZURQALNETClientTrace_nl;
  return result;
}

HRESULT ZURQALNETSocket::Listen() {
  ZURQALNETClientTraceStep step(&tr_ZURQALNETDetails, "ZURQALNETSocket::Listen");
  ZURQALNETClientTrace& trace = step.Trace();

  if (_pConnector == nullptr) {
    trace << "Server socket Not Available..."
          << "\n";
    ZURQALNETRecord(_lastFailure, ZURQALNETPlainCause(ZURQALNETFailureStep::kNotReady, E_FAIL));
    return E_FAIL;
  }
  ZURQALNETOperationScope operation(_control, _operations);
  DropPendingRequest();
  if (_pClientSocket != nullptr) {
    trace << " Delete existing Client Socket, listen for new client..."
          << "\n";
    delete _pClientSocket;
    _pClientSocket = nullptr;
    _clientAddress = OZMSockAddrIn();
  }

  OZMSockets* client = nullptr;
  const int accepted = _pConnector->Accept(&client);
  const HRESULT result = ListenResult(accepted);
  if (accepted == 0 && client != nullptr) {
    _pClientSocket = client;
    _pClientSocket->GetPeerAddress(_clientAddress);
    trace << "ACCEPTED CLIENT SOCKET:     client PORT = "
          << static_cast<std::int32_t>(_pClientSocket->GetPort())
          << "  (fd = " << _pClientSocket->GetHandler() << ") "
          << "\n";
  } else {
    ZURQALNETRecord(_lastFailure,
                    ZURQALNETSocketCause(ZURQALNETFailureStep::kAccepting, result, accepted));
    trace << "Failed in OZMSocketConnector::Accept.\n";
    ZURQALNETTraceError(trace, _lastFailure);
    if (client != nullptr) {
      trace << " => refused client socket:    client PORT = "
            << static_cast<std::int32_t>(client->GetPort()) << "  (fd = " << client->GetHandler()
            << ") "
            << "\n";
      client->Close();
      delete client;
    }
  }
  trace << ZURQALNETClientTrace_returns << AsLong(result) << ZURQALNETClientTrace_nl;
  return result;
}

std::uint8_t ZURQALNETSocket::IsConnected() {
  ZURQALNETClientTraceStep step(&tr_ZURQALNETDetails, "ZURQALNETSocket::IsConnected");
  return (_pClientSocket != nullptr && _pClientSocket->GetHandler() != -1) ? 1 : 0;
}

void ZURQALNETSocket::ShutdownClient() {
  ZURQALNETClientTraceStep step(&tr_ZURQALNETDetails, "ZURQALNETSocket::ShutdownClient");
  ZURQALNETClientTrace& trace = step.Trace();
  DropPendingRequest();
  if (_pClientSocket == nullptr) return;

  char address[22] = {0};
  OZMDescribeSockAddrIn(_clientAddress, address, sizeof address);
  const OZMUnicodeString addressText(address);
  trace << " Closing the client socket: "
        << "\n";
  trace << " ip(Internet network address) = " << addressText << "\n";
  trace << " port(transport protocol port number) = "
        << static_cast<std::int32_t>(OZMSockAddrInPort(_clientAddress)) << "\n";
  trace << " Socket Port = " << _iConnectionIdentifier << "\n";

  _clientSocketHandle = ~std::uint64_t{0};
  _pClientSocket->Close();
  delete _pClientSocket;
  _pClientSocket = nullptr;
}

void ZURQALNETSocket::Close() {
  ZURQALNETClientTraceStep step(&tr_ZURQALNETDetails, "ZURQALNETSocket::Close");
  ZURQALNETClientTrace& trace = step.Trace();

  ShutdownClient();
  // The files are this host's only while it listens on the port they name:
  // another host may have replaced them since (a second host in the same
  // folder), and a live host's files are left alone. The look and the
  // removal are one step for the hosts of the folder (ZURQALNETHostFiles).
  ZURQALNETHostFiles ours;
  if (_pConnector != nullptr) {
    ours.Find(_portFilePath, _iConnectionIdentifier, _processIdFilePath,
              ZURQALNETSystemUtils::GetPID());
    trace << "Closing the server socket  [localhost:" << _iConnectionIdentifier << "]. "
          << "\n";
    delete _pConnector;
    _pConnector = nullptr;
  }
  trace << " Deleting PortFile : " << _portFilePath << "\n";
  ours.RemovePortFile();
  trace << " Deleting ProcessID File : " << _processIdFilePath << "\n";
  ours.RemoveProcessIdFile();
}

//===-- Message exchange ---------------------------------------------------===//
HRESULT ZURQALNETSocket::Read(OZMUnicodeString& text) {
  ZURQALNETClientTraceStep step(&tr_ZURQALNETDetails, "ZURQALNETSocket::Read");
  ZURQALNETClientTrace& trace = step.Trace();
  if (_pClientSocket == nullptr) {
    ZURQALNETRecord(_lastFailure,
                    ZURQALNETPlainCause(ZURQALNETFailureStep::kNotReady, E_INVALIDARG));
    return E_INVALIDARG;
  }
  ZURQALNETOperationScope operation(_control, _operations);

  // The caller's string is emptied, not freed: the request is received into
  // its memory, so a request no larger than those before needs no new memory.
  ZURQALNETMessageReceiver receiver(kRequestTerminator, std::move(text));
  // A request whose wait was ended goes on where it stopped: its text, the
  // bytes of a character cut short, the terminator's tail.
  if (_pPendingRequest != nullptr) {
    receiver = std::move(*_pPendingRequest);
    DropPendingRequest();
  }
  // One line per receive call of a piece; while the channel is off, one
  // look at it per receive.
  const int received =
      receiver.Receive(*_pClientSocket, kReceiveWaitSeconds, [&trace](std::size_t pieces) {
        if (!trace.IsActive()) return;
        for (std::size_t i = 0; i < pieces; ++i) {
          trace << " >>> Before Read : Socket Read Counter = " << ZURQALNETClientUtils::_iSocketRead
                << "\n";
        }
      });
  // A client that had sent nothing may have given way to one that spoke
  // first (the first-speaker rule): the address kept for the shutdown trace
  // is then the new client's.
  if (_pClientSocket->TakeClientChange()) _pClientSocket->GetPeerAddress(_clientAddress);

  HRESULT result = S_OK;
  if (received != 0) {
    TraceReceiveFailure(trace, received, receiver.Text());
    result = E_FAIL;
    ZURQALNETRecord(_lastFailure,
                    ZURQALNETSocketCause(ZURQALNETFailureStep::kReceiving, result, received));
    if (ZURQALNETMessageReceiver::IsEndedWait(received) && !receiver.Begun()) {
      // Nothing to go on with: the caller's memory goes back to it, which
      // may give it back to the system while no request comes.
      text = receiver.TakeMemory();
    } else if (ZURQALNETMessageReceiver::IsEndedWait(received)) {
      _pPendingRequest = ZURQALNETMessageReceiver::KeepForNextRead(std::move(receiver));
      if (_pPendingRequest == nullptr) ShutdownClient();  // its request's start is lost
      // The caller's memory went with the receiver; the caller gets an empty text.
      text = OZMUnicodeString();
    } else {
      const std::size_t receivedSoFar = receiver.Text().GetUTF8().size();
      text = receiver.TakeMemory();
      ZURQALNETMessageReceiver::KeepForReuse(text, receivedSoFar);
    }
  } else {
    text = receiver.TakeText();
    ZURQALNETMessageReceiver::KeepForReuse(text, text.GetUTF8().size());
    trace << " >>> After Read : Socket Read Counter = ";
    ++ZURQALNETClientUtils::_iSocketRead;
    trace << ZURQALNETClientUtils::_iSocketRead << "\n";
  }
  trace << ZURQALNETClientTrace_returns << AsLong(result) << ZURQALNETClientTrace_nl;
  return result;
}

HRESULT ZURQALNETSocket::Write(const OZMUnicodeString& text) {
  ZURQALNETClientTraceStep step(&tr_ZURQALNETDetails, "ZURQALNETSocket::Write");
  ZURQALNETClientTrace& trace = step.Trace();
  if (_pClientSocket == nullptr) {
    ZURQALNETRecord(_lastFailure,
                    ZURQALNETPlainCause(ZURQALNETFailureStep::kNotReady, E_INVALIDARG));
    return E_INVALIDARG;
  }
  ZURQALNETOperationScope operation(_control, _operations);

  trace << " >>> Before Write : Socket Write Counter = " << ZURQALNETClientUtils::_iSocketWrite
        << "\n";
  std::uint32_t sent = 0;
  const int sendResult = ZURQALNETSendText(*_pClientSocket, text, &sent);
  if (sendResult != 0) {
    trace << "Send Failed "
          << "\n";
    ZURQALNETRecord(_lastFailure,
                    ZURQALNETSocketCause(ZURQALNETFailureStep::kSending, E_FAIL, sendResult));
    // Part of the reply went: the client would take what follows for its
    // rest, so the stream cannot be mended.
    if (sent > 0) ShutdownClient();
    return E_FAIL;
  }
  trace << " >>> After Write : Socket Write Counter = ";
  ++ZURQALNETClientUtils::_iSocketWrite;
  trace << ZURQALNETClientUtils::_iSocketWrite << "\n";
  trace << ZURQALNETClientTrace_returns << AsLong(S_OK) << ZURQALNETClientTrace_nl;
  return S_OK;
}
