//===-- ZURQALNETSocket.cpp - The server end of the connection -------------===//
//
// The socket unit: the server socket class, its registration with the
// component registry, and its three trace channels (it writes to
// "ZURQALNETDetails").
//
//===----------------------------------------------------------------------===//
#include "ZURQALNETSocket.h"

#include <exception>
#include <memory>
#include <new>

#include "OZMSocketConnector.h"
#include "OZMSystem.h"
#include "ZURQALNETClientTrace.h"
#include "ZURQALNETComponent.h"
#include "ZURQALNETFailureRecorder.h"
#include "ZURQALNETMessageReceiver.h"
#include "ZURQALNETSendText.h"
#include "ZURQALNETSocketCalls.h"
#include "ZURQALNETSystemUtils.h"
#include "ZURQALNETUTF8Array.h"
#include "ZURQALNETUnitOrder.h"

namespace {

ZURQALNET_UNIT_TRACE_CHANNELS(ZURQALNET_SOCKET_UNIT_PRIORITY);

const char kDefaultPortFileName[] = "tarvex.port";
const char kProcessIdFileName[] = "tarvex.processid";
const char kProfileVariable[] = "USERPROFILE";

// Listening sockets: the system-assigned probe queues up to 10 clients, a
// range probe 1; both are IPv4 (family 2).
constexpr std::int32_t kAssignedBacklog = 10;
constexpr std::int32_t kRangeBacklog = 1;
constexpr std::int32_t kFamilyIPv4 = 2;

// The module's protections, on at every listening socket it makes: only the
// user's own processes are admitted, a client speaking HTTP, TLS or STUN is
// refused, and of the clients that connect the first to speak is served. A
// connector that cannot set them up fails its Declare. Its waits, and those
// of the clients it hands out, answer to `control`.
OZMSocketConnector* NewProtectedConnector(std::uint16_t port, std::int32_t backlog,
                                          OZMWaitControl* control) {
  OZMSocketConnector* connector = new OZMSocketConnector(port, backlog, kFamilyIPv4);
  connector->Protect(OZMSocketConnector::kAllProtections);  // before Declare: cannot fail
  connector->SetWaitControl(control);
  return connector;
}

constexpr std::int32_t kDefaultRangeStart = 2000;
constexpr std::int32_t kDefaultRangeEnd = 5000;
// No candidate above the largest TCP port can be declared, so the scan ends
// there: the result is the same and an end near the top of the integer range
// does not scan for hours.
constexpr std::int32_t kHighestPort = 65535;

// Seconds SmartReceive waits for a request's next piece before it reports
// that nothing came and is called again.
constexpr std::int32_t kReceiveWaitSeconds = 15;

const char kRequestTerminator[] = "/>";

// The folder for the two files: the one given, or the USERPROFILE folder.
OZMUnicodeString FolderFor(const OZMUnicodeString& folder) {
  if (!folder.IsEmpty()) return folder;
  return OZMUnicodeString(OZMGetEnv(kProfileVariable));
}

OZMUnicodeString JoinPath(const OZMUnicodeString& folder, const OZMUnicodeString& name) {
  OZMUnicodeString* joined = nullptr;
  OZMMakePath(&folder, &name, &joined);
  OZMUnicodeString path;
  if (joined != nullptr) {
    path = *joined;
    delete joined;
  }
  return path;
}

long AsLong(HRESULT result) {
  return static_cast<long>(result);
}

// What a discovery file holds, as far as one host is concerned.
enum class FileHolds { kNothingReadable, kThisNumber, kSomethingElse };

// Whether the file at `path` holds exactly `number` in decimal, as this
// module writes it.
FileHolds WhatFileHolds(const OZMUnicodeString& path, long number) {
  std::uint32_t fd = 0;
  if (path.IsEmpty() || FAILED(OZMFOpen(path, "r", &fd))) return FileHolds::kNothingReadable;
  char content[24] = {0};  // room for any long and one byte more
  const int read = OZMFGets(content, sizeof content, fd);
  OZMFClose(fd);
  OZMUnicodeString expected;
  expected.BuildFromNum(number, "%d");
  return read > 0 && expected.GetUTF8() == content ? FileHolds::kThisNumber
                                                   : FileHolds::kSomethingElse;
}

}  // namespace

ZURQALNET_DEFINE_COMPONENT(ZURQALNETSocket, CreateBOAZURIQALNETConnectionZURQALNETSocket,
                           ZURQALNET_SOCKET_UNIT_PRIORITY)

//===-- Construction and port selection ------------------------------------===//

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

ZURQALNETSocket::ZURQALNETSocket(const OZMUnicodeString& portFileName,
                                 const OZMUnicodeString& portFilePath)
    : ZURQALNETSocket() {
  _portFileName = portFileName;
  _portFilePath = portFilePath;
  if (_portFileName.IsEmpty()) _portFileName = kDefaultPortFileName;
  if (_portFilePath.IsEmpty()) _portFilePath = JoinPath(FolderFor(""), _portFileName);
  if (_processIdFileName.IsEmpty()) _processIdFileName = kProcessIdFileName;
  if (_processIdFilePath.IsEmpty())
    _processIdFilePath = JoinPath(FolderFor(""), _processIdFileName);
}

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

HRESULT ZURQALNETSocket::CreateServerSocket() {
  ZURQALNETClientTraceStep step(&tr_ZURQALNETDetails, "ZURQALNETSocket::CreateServerSocket");
  ZURQALNETClientTrace& trace = step.Trace();

  bool searchRange = true;
  if (_iPortRangeStart < 0 || _iPortRangeEnd < 0) {
    _iPortRangeStart = kDefaultRangeStart;
    _iPortRangeEnd = kDefaultRangeEnd;
  } else if (_iPortRangeStart == 0 || _iPortRangeEnd < _iPortRangeStart) {
    searchRange = false;
  }

  if (!searchRange) {
    trace << "Taking a system assigned free port ... "
          << "\n";
    _pConnector = NewProtectedConnector(0, kAssignedBacklog, &_control);
    if (_pConnector->Declare(nullptr) == 0) {
      _iConnectionIdentifier = static_cast<std::int32_t>(_pConnector->GetPort());
      trace << " Declared Socket Server on available Port = " << _iConnectionIdentifier << "\n";
      return S_OK;
    }
    // Before the error's text is made: on Windows that may change the error.
    ZURQALNETRecordSocketFailure(_lastFailure, ZURQALNETFailureStep::kNoFreePort, E_FAIL, 0);
    trace << " Failed in Declare for OZMSocketConnector. \n  Error: "
          << WSAGetLastErrorAsString().c_str() << "\n";
    delete _pConnector;
    _pConnector = nullptr;
    return E_FAIL;
  }

  trace << "Searching for a free port in range [" << _iPortRangeStart << "," << _iPortRangeEnd
        << "] ... "
        << "\n";
  HRESULT result = E_FAIL;
  const std::int32_t lastCandidate = _iPortRangeEnd < kHighestPort ? _iPortRangeEnd : kHighestPort;
  try {
    for (std::int32_t candidate = _iPortRangeStart; candidate <= lastCandidate; ++candidate) {
      _pConnector =
          NewProtectedConnector(static_cast<std::uint16_t>(candidate), kRangeBacklog, &_control);
      if (_pConnector->Declare(nullptr) == 0 &&
          static_cast<std::int32_t>(_pConnector->GetPort()) == candidate) {
        _iConnectionIdentifier = candidate;
        trace << " Declared Socket Server on available Port = " << _iConnectionIdentifier << "\n";
        result = S_OK;
        break;
      }
      delete _pConnector;
      _pConnector = nullptr;
    }
  } catch (const std::exception& exception) {
    ZURQALNETRecordSocketFailure(_lastFailure, ZURQALNETFailureStep::kNoFreePort, E_FAIL, 0);
    trace << " Exception:" << OZMUnicodeString(exception.what()) << "\n";
    result = E_FAIL;
  }

  if (_pConnector == nullptr) {
    ZURQALNETRecordSocketFailure(_lastFailure, ZURQALNETFailureStep::kNoFreePort, E_FAIL, 0);
    trace << " Cannot create OZMSocketConnector within port-range [" << _iPortRangeStart << ","
          << _iPortRangeEnd << "].\n  Error: " << WSAGetLastErrorAsString().c_str() << "\n";
    result = E_FAIL;
  }
  return result;
}

std::uint32_t ZURQALNETSocket::GetFreePort() {
  OZMSocketConnector connector(0, kAssignedBacklog, kFamilyIPv4);
  connector.Declare(nullptr);
  return connector.GetPort();
}

std::string ZURQALNETSocket::WSAGetLastErrorAsString() {
  const int error = WSAGetLastError();
  if (error == 0) return std::string();

  LPSTR messageBuffer = nullptr;
  const DWORD size = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<LPSTR>(&messageBuffer), 0, nullptr);
  std::string message;
  if (messageBuffer != nullptr) {
    message.assign(messageBuffer, size);
    LocalFree(messageBuffer);
  }
  return message;
}

//===-- Port and process-ID files ------------------------------------------===//

HRESULT ZURQALNETSocket::InitServerSocket(const OZMUnicodeString& portFileName,
                                          const OZMUnicodeString& folder) {
  ZURQALNETClientTraceStep step(&tr_ZURQALNETDetails, "ZURQALNETSocket::InitServerSocket");
  ZURQALNETClientTrace& trace = step.Trace();

  if (_pConnector != nullptr) {
    trace << "OZMSocketConnector already created!!"
          << "\n";
    ZURQALNETRecordFailure(_lastFailure, ZURQALNETFailureStep::kNotReady, E_FAIL);
    return E_FAIL;
  }
  if (FAILED(CreateServerSocket())) {
    trace << " Failed in CreateServerSocket "
          << "\n";
    return S_OK;
  }
  trace << " Server socket on port = " << _iConnectionIdentifier << "\n";
  if (FAILED(StorePortProcessOnDisk(portFileName, folder))) {
    trace << " Failed in StorePortProcessOnDisk "
          << "\n";
  }
  return S_OK;
}

HRESULT ZURQALNETSocket::StorePortProcessOnDisk(const OZMUnicodeString& portFileName,
                                                const OZMUnicodeString& folder) {
  ZURQALNETClientTraceStep step(&tr_ZURQALNETDetails, "ZURQALNETSocket::StorePortProcessOnDisk");
  ZURQALNETClientTrace& trace = step.Trace();
  HRESULT result = S_OK;

  _portFileName = portFileName.IsEmpty() ? OZMUnicodeString(kDefaultPortFileName) : portFileName;
  _portFilePath = JoinPath(FolderFor(folder), _portFileName);
  trace << " Port File Path = " << _portFilePath << "\n";
  const OZMUnicodeString processIdPath =
      JoinPath(FolderFor(folder), OZMUnicodeString(kProcessIdFileName));

  // Both files change together, under the lock that the hosts of the folder
  // share: a failure leaves both as they were, and a host that closes
  // meanwhile sees them either before or after (Close).
  const long processId = ZURQALNETSystemUtils::GetPID();
  ZURQALNETFileText files[2];
  files[0].path = _portFilePath;
  files[0].content.BuildFromNum(_iConnectionIdentifier, "%d");
  files[1].path = processIdPath;
  files[1].content.BuildFromNum(processId, "%d");
  std::size_t failed = 0;
  {
    // The lock of the process-ID file's folder, which every host writing
    // there shares, whatever names (even in a subfolder) their port files.
    ZURQALNETFolderLock lock(processIdPath);
    result = ZURQALNETSystemUtils::WriteFilesTogether(files, 2, &failed);
  }
  const bool portFileFailed = FAILED(result) && failed == 0;
  // The file's error as the write left it, before Close looks at the files.
  if (FAILED(result)) {
    ZURQALNETRecordFileFailure(
        _lastFailure,
        portFileFailed ? ZURQALNETFailureStep::kPortFile : ZURQALNETFailureStep::kProcessIdFile,
        E_FAIL);
  }

  if (!_portFilePath.IsEmpty()) {
    if (portFileFailed) {
      ZURQALNETSystemUtils::LogOZMGetLastError(result);
      trace << "ERROR: Failed to write to port file : " << _portFilePath
            << " : \n Aborting initialization..."
            << "\n";
      Close();
      return E_FAIL;
    }
    trace << "Port = " << _iConnectionIdentifier << " | Port File Path :" << _portFilePath << "\n";
  }

  _processIdFilePath = processIdPath;
  trace << " ProcessID File Path = " << _processIdFilePath << "\n";
  if (FAILED(result)) {
    trace << "ERROR: Failed to write Process ID to file : " << _processIdFilePath
          << " : \n Aborting initialization..."
          << "\n";
    Close();
    return E_FAIL;
  }
  if (!_processIdFilePath.IsEmpty()) {
    trace << "Process ID = " << processId << " | ProcessID File Path :" << _processIdFilePath
          << "\n";
  }
  trace << ZURQALNETClientTrace_returns << AsLong(result) << ZURQALNETClientTrace_nl;
  return result;
}

void ZURQALNETSocket::SetPortFileName(const OZMUnicodeString& name) {
  _portFileName = name;
}

void ZURQALNETSocket::SetPortFilePath(const OZMUnicodeString& path) {
  _portFilePath = path;
}

//===-- Accepting and closing the client -----------------------------------===//

HRESULT ZURQALNETSocket::Connect(const OZMUnicodeString& portFileName,
                                 const OZMUnicodeString& folder) {
  ZURQALNETClientTraceStep step(&tr_ZURQALNETDetails, "ZURQALNETSocket::Connect");
  ZURQALNETClientTrace& trace = step.Trace();
  // One wait limit for the start and the wait for the client together.
  ZURQALNETOperationScope operation(_control, _operations);

  HRESULT result = InitServerSocket(portFileName, folder);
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
    ZURQALNETRecordFailure(_lastFailure, ZURQALNETFailureStep::kNotReady, E_FAIL);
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
  // A failed accept must read as a failure to the caller: the socket layer
  // reports some failures as positive system error numbers, which as a
  // result would look like success.
  const HRESULT result = accepted > 0 ? E_FAIL : static_cast<HRESULT>(accepted);
  if (accepted == 0 && client != nullptr) {
    _pClientSocket = client;
    _pClientSocket->GetPeerAddress(_clientAddress);
    trace << "ACCEPTED CLIENT SOCKET:     client PORT = "
          << static_cast<std::int32_t>(_pClientSocket->GetPort())
          << "  (fd = " << _pClientSocket->GetHandler() << ") "
          << "\n";
  } else {
    trace << "Failed in OZMSocketConnector::Accept.\n  Error: " << WSAGetLastErrorAsString().c_str()
          << "\n";
    ZURQALNETRecordSocketFailure(_lastFailure, ZURQALNETFailureStep::kAccepting, result, accepted);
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

bool ZURQALNETSocket::IsConnectorClosed() {
  if (_pConnector == nullptr) return false;
  const SOCKET handle = static_cast<SOCKET>(_pConnector->GetHandler());
  if (!OZMSocketFitsSelectSet(handle)) return false;

  fd_set readSet;
  FD_ZERO(&readSet);
  FD_SET(handle, &readSet);
  timeval noWait = {0, 0};
  select(static_cast<int>(handle) + 1, &readSet, nullptr, nullptr, &noWait);
  if (!FD_ISSET(handle, &readSet)) return false;

  u_long waiting = 0;
  ioctlsocket(handle, FIONREAD, &waiting);
  return waiting == 0;
}

void ZURQALNETSocket::ShutdownClient() {
  ZURQALNETClientTraceStep step(&tr_ZURQALNETDetails, "ZURQALNETSocket::ShutdownClient");
  ZURQALNETClientTrace& trace = step.Trace();
  DropPendingRequest();
  if (_pClientSocket == nullptr) return;

  char address[22] = {0};
  inet_ntop(AF_INET, &_clientAddress.sin_addr, address, 22);
  const OZMUnicodeString addressText(address);
  trace << " Closing the client socket: "
        << "\n";
  trace << " ip(Internet network address) = " << addressText << "\n";
  trace << " port(transport protocol port number) = "
        << static_cast<std::int32_t>(ntohs(_clientAddress.sin_port)) << "\n";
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
  // folder), and a live host's files are left alone. Both are written
  // together, so the process-ID file goes only with this host's port file
  // (or where there is none left). The check and the removal hold the
  // lock of the process-ID file's folder (as StorePortProcessOnDisk takes
  // it), so that no host writes in between.
  const bool listening = _pConnector != nullptr;
  std::unique_ptr<ZURQALNETFolderLock> lock;
  bool portFileOurs = false;
  bool processIdFileOurs = false;
  if (listening) {
    lock.reset(new ZURQALNETFolderLock(_processIdFilePath));
    const FileHolds port = WhatFileHolds(_portFilePath, _iConnectionIdentifier);
    portFileOurs = port == FileHolds::kThisNumber;
    processIdFileOurs =
        port != FileHolds::kSomethingElse &&
        WhatFileHolds(_processIdFilePath, ZURQALNETSystemUtils::GetPID()) == FileHolds::kThisNumber;
    trace << "Closing the server socket  [localhost:" << _iConnectionIdentifier << "]. "
          << "\n";
    delete _pConnector;
    _pConnector = nullptr;
  }
  trace << " Deleting PortFile : " << _portFilePath << "\n";
  if (portFileOurs) ZURQALNETSystemUtils::RemoveFile(_portFilePath);
  trace << " Deleting ProcessID File : " << _processIdFilePath << "\n";
  if (processIdFileOurs) ZURQALNETSystemUtils::RemoveFile(_processIdFilePath);
}

//===-- Message exchange ---------------------------------------------------===//

HRESULT ZURQALNETSocket::Read(OZMUnicodeString& text) {
  ZURQALNETClientTraceStep step(&tr_ZURQALNETDetails, "ZURQALNETSocket::Read");
  ZURQALNETClientTrace& trace = step.Trace();
  if (_pClientSocket == nullptr) {
    ZURQALNETRecordFailure(_lastFailure, ZURQALNETFailureStep::kNotReady, E_INVALIDARG);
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
    if (received == OZMSOCK_E_FOREIGN_PROTOCOL) {
      trace << " Refused: the client speaks HTTP, TLS or STUN, not this protocol"
            << "\n";
    }
    trace << " Message received so far: \n" << receiver.Text() << "\n";
    trace << " Receive : Failed in Server Socket Read : Error "
          << static_cast<std::int32_t>(received) << "\n";
    trace << " Read Failed >>> After Read : Socket Read Counter = "
          << ZURQALNETClientUtils::_iSocketRead << "\n";
    result = E_FAIL;
    ZURQALNETRecordSocketFailure(_lastFailure, ZURQALNETFailureStep::kReceiving, result, received);
    if (ZURQALNETMessageReceiver::IsEndedWait(received) && !receiver.Begun()) {
      // Nothing to go on with: the caller's memory goes back to it, which
      // may give it back to the system while no request comes.
      text = receiver.TakeMemory();
    } else if (ZURQALNETMessageReceiver::IsEndedWait(received)) {
      _pPendingRequest = ZURQALNETMessageReceiver::KeepForNextRead(std::move(receiver));
      if (_pPendingRequest == nullptr) ShutdownClient();  // its request's start is lost
      text.Clear();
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
    ZURQALNETRecordFailure(_lastFailure, ZURQALNETFailureStep::kNotReady, E_INVALIDARG);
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
    ZURQALNETRecordSocketFailure(_lastFailure, ZURQALNETFailureStep::kSending, E_FAIL, sendResult);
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

std::uint64_t ZURQALNETSocket::CreateUTF8Array(const OZMUnicodeString& text, char** buffer) {
  return ZURQALNETCreateUTF8Array(text, buffer);
}
