// Access to the private members of the module's socket classes, for tests.
#ifndef QALNET_TEST_SOCKET_TEST_PEER_H
#define QALNET_TEST_SOCKET_TEST_PEER_H

#include <cstdint>
#include <string>

#include "OZMSocketConnector.h"
#include "ZURQALNETClientSocket.h"
#include "ZURQALNETSocket.h"

class ZURQALNETSocketTestPeer {
 public:
  static HRESULT CreateServerSocket(ZURQALNETSocket& s) { return s.CreateServerSocket(); }
  static HRESULT InitServerSocket(ZURQALNETSocket& s, const OZMUnicodeString& name,
                                  const OZMUnicodeString& folder) {
    return s.InitServerSocket(name, folder);
  }
  static std::uint32_t GetFreePort(ZURQALNETSocket& s) { return s.GetFreePort(); }
  static std::string ErrorText(ZURQALNETSocket& s) { return s.WSAGetLastErrorAsString(); }
  static bool IsConnectorClosed(ZURQALNETSocket& s) { return s.IsConnectorClosed(); }
  static void SetPortFileName(ZURQALNETSocket& s, const OZMUnicodeString& v) {
    s.SetPortFileName(v);
  }
  static void SetPortFilePath(ZURQALNETSocket& s, const OZMUnicodeString& v) {
    s.SetPortFilePath(v);
  }
  static std::uint64_t CreateUTF8Array(ZURQALNETSocket& s, const OZMUnicodeString& text,
                                       char** buffer) {
    return s.CreateUTF8Array(text, buffer);
  }

  static OZMSocketConnector* Connector(const ZURQALNETSocket& s) { return s._pConnector; }
  static OZMSockets* Client(const ZURQALNETSocket& s) { return s._pClientSocket; }
  static std::uint64_t ClientHandle(const ZURQALNETSocket& s) { return s._clientSocketHandle; }
  static std::int32_t RangeStart(const ZURQALNETSocket& s) { return s._iPortRangeStart; }
  static std::int32_t RangeEnd(const ZURQALNETSocket& s) { return s._iPortRangeEnd; }
  static std::string PortFileName(const ZURQALNETSocket& s) { return s._portFileName.GetUTF8(); }
  static std::string PortFilePath(const ZURQALNETSocket& s) { return s._portFilePath.GetUTF8(); }
  static std::string ProcessIdFileName(const ZURQALNETSocket& s) {
    return s._processIdFileName.GetUTF8();
  }
  static std::string ProcessIdFilePath(const ZURQALNETSocket& s) {
    return s._processIdFilePath.GetUTF8();
  }
};

class ZURQALNETClientSocketTestPeer {
 public:
  static HRESULT ReadPortFromFile(ZURQALNETClientSocket& c, std::int32_t& port) {
    return c.ReadPortFromFile(port);
  }
  static std::uint64_t CreateUTF8Array(ZURQALNETClientSocket& c, const OZMUnicodeString& text,
                                       char** buffer) {
    return c.CreateUTF8Array(text, buffer);
  }
};

#endif  // QALNET_TEST_SOCKET_TEST_PEER_H
