// Access to the private members of the module's socket classes, for tests.
// The classes name no test as a friend; SocketTestPeer.cpp reaches their
// members another way.
#ifndef QALNET_TEST_SOCKET_TEST_PEER_H
#define QALNET_TEST_SOCKET_TEST_PEER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "OZMSocketConnector.h"
#include "ZURQALNETClientSocket.h"
#include "ZURQALNETSocket.h"

class ZURQALNETSocketTestPeer {
 public:
  static HRESULT CreateServerSocket(ZURQALNETSocket& s);
  static HRESULT InitServerSocket(ZURQALNETSocket& s, const OZMUnicodeString& name,
                                  const OZMUnicodeString& folder);
  static std::uint32_t GetFreePort(ZURQALNETSocket& s);
  static std::string ErrorText(ZURQALNETSocket& s);
  static bool IsConnectorClosed(ZURQALNETSocket& s);
  static void SetPortFileName(ZURQALNETSocket& s, const OZMUnicodeString& v);
  static void SetPortFilePath(ZURQALNETSocket& s, const OZMUnicodeString& v);
  static std::uint64_t CreateUTF8Array(ZURQALNETSocket& s, const OZMUnicodeString& text,
                                       char** buffer);

  static OZMSocketConnector* Connector(const ZURQALNETSocket& s);
  static OZMSockets* Client(const ZURQALNETSocket& s);
  static std::uint64_t ClientHandle(const ZURQALNETSocket& s);
  static std::int32_t RangeStart(const ZURQALNETSocket& s);
  static std::int32_t RangeEnd(const ZURQALNETSocket& s);
  static std::string PortFileName(const ZURQALNETSocket& s);
  static std::string PortFilePath(const ZURQALNETSocket& s);
  static std::string ProcessIdFileName(const ZURQALNETSocket& s);
  static std::string ProcessIdFilePath(const ZURQALNETSocket& s);
};

class ZURQALNETClientSocketTestPeer {
 public:
  static HRESULT ReadPortFromFile(ZURQALNETClientSocket& c, std::int32_t& port);
  static std::uint64_t CreateUTF8Array(ZURQALNETClientSocket& c, const OZMUnicodeString& text,
                                       char** buffer);
  // The room of the memory the client keeps for its next reply.
  static std::size_t SpareCapacity(const ZURQALNETClientSocket& c);
  // The system handle of the client's connection; -1 while none is open.
  static std::int32_t SocketHandle(const ZURQALNETClientSocket& c);
};

#endif  // QALNET_TEST_SOCKET_TEST_PEER_H
