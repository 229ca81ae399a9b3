//===-- ZURQALNETSocketStart.cpp - The server socket's start ---------------===//
//
// The steps with which Connect starts the server socket (InitServerSocket:
// the listening port, then the two files), and the members of the class
// that nothing in the module calls. They write to the socket unit's
// "ZURQALNETDetails" channel.
//
//===----------------------------------------------------------------------===//
#include <string>

#include "OZMSocketConnector.h"
#include "ZURQALNETClientTrace.h"
#include "ZURQALNETDiscoveryFiles.h"
#include "ZURQALNETFailureRecorder.h"
#include "ZURQALNETPortRange.h"
#include "ZURQALNETSocket.h"
#include "ZURQALNETSocketChannel.h"
#include "ZURQALNETSystemUtils.h"
#include "ZURQALNETUTF8Array.h"

using Files = ZURQALNETDiscoveryFiles;

HRESULT ZURQALNETSocket::CreateServerSocket() {
  ZURQALNETClientTraceStep step(&ZURQALNETSocketDetails(), "ZURQALNETSocket::CreateServerSocket");
  const ZURQALNETOpenedPort opened =
      ZURQALNETOpenPort(_iPortRangeStart, _iPortRangeEnd, &_control, step.Trace(), _lastFailure);
  _pConnector = opened.connector;
  if (SUCCEEDED(opened.result)) _iConnectionIdentifier = opened.port;
  return opened.result;
}

HRESULT ZURQALNETSocket::InitServerSocket(const OZMUnicodeString& portFileName,
                                          const OZMUnicodeString& folder) {
  ZURQALNETClientTraceStep step(&ZURQALNETSocketDetails(), "ZURQALNETSocket::InitServerSocket");
  ZURQALNETClientTrace& trace = step.Trace();

  if (_pConnector != nullptr) {
    trace << "OZMSocketConnector already created!!"
          << "\n";
    ZURQALNETRecord(_lastFailure, ZURQALNETPlainCause(ZURQALNETFailureStep::kNotReady, E_FAIL));
    return E_FAIL;
  }
  // S_OK after a failed port or file as well: the caller tells those by the
  // connector that is missing then (the failure record has what failed).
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
  ZURQALNETClientTraceStep step(&ZURQALNETSocketDetails(),
                                "ZURQALNETSocket::StorePortProcessOnDisk");
  ZURQALNETClientTrace& trace = step.Trace();

  _portFileName = Files::PortFileName(portFileName);
  _portFilePath = Files::PathIn(Files::Folder(folder), _portFileName);
  trace << " Port File Path = " << _portFilePath << "\n";
  const OZMUnicodeString processIdPath = Files::ProcessIdFilePath(folder);

  // Both files change together: a failure leaves both as they were, and a
  // host that closes meanwhile sees them either before or after (Close).
  const long processId = ZURQALNETSystemUtils::GetPID();
  const ZURQALNETCause cause =
      Files::Publish(_portFilePath, _iConnectionIdentifier, processIdPath, processId);
  if (cause.Failed()) ZURQALNETRecord(_lastFailure, cause);

  if (!_portFilePath.IsEmpty()) {
    if (cause.step == ZURQALNETFailureStep::kPortFile) {
      ZURQALNETSystemUtils::LogOZMGetLastError(cause.result);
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
  if (cause.Failed()) {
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
  trace << ZURQALNETClientTrace_returns << static_cast<long>(S_OK) << ZURQALNETClientTrace_nl;
  return S_OK;
}

//===-- Members nothing in the module calls --------------------------------===//
// Each is part of the class's exported interface.

ZURQALNETSocket::ZURQALNETSocket(const OZMUnicodeString& portFileName,
                                 const OZMUnicodeString& portFilePath)
    : ZURQALNETSocket() {
  _portFileName = Files::PortFileName(portFileName);
  _portFilePath = portFilePath;
  if (_portFilePath.IsEmpty()) _portFilePath = Files::PathIn(Files::Folder(""), _portFileName);
  _processIdFileName = Files::kProcessIdFileName;
  _processIdFilePath = Files::PathIn(Files::Folder(""), _processIdFileName);
}

std::uint32_t ZURQALNETSocket::GetFreePort() {
  return ZURQALNETProbeFreePort();
}

std::string ZURQALNETSocket::WSAGetLastErrorAsString() {
  // The text the trace shows for the calling thread's last socket error.
  ZURQALNETFailure failure{};
  ZURQALNETRecord(failure, ZURQALNETSocketCause(ZURQALNETFailureStep::kNone, E_FAIL, 0));
  return ZURQALNETTraceErrorText(failure);
}

void ZURQALNETSocket::SetPortFileName(const OZMUnicodeString& name) {
  _portFileName = name;
}

void ZURQALNETSocket::SetPortFilePath(const OZMUnicodeString& path) {
  _portFilePath = path;
}

bool ZURQALNETSocket::IsConnectorClosed() {
  return _pConnector != nullptr && _pConnector->IsListenerReadable();
}

std::uint64_t ZURQALNETSocket::CreateUTF8Array(const OZMUnicodeString& text, char** buffer) {
  return ZURQALNETCreateUTF8Array(text, buffer);
}
