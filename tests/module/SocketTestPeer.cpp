// The test peers reach private members through explicit instantiations: the
// language checks no access in an explicit instantiation, so one may take the
// address of a private member and hand it out through a friend function found
// by its tag type. Each instantiation may be made once in a program, hence
// this one source file.
#include "SocketTestPeer.h"

namespace qalnet_test {

// Turns a private member's address, given as a template argument, into a function result that the
// peer methods below can apply to a test's object. The tag carries the member's type and declares
// `PrivateMember` for itself; instantiating this template supplies the body. A peer method then
// calls that function and binds the pointer to its object with `.*`, so it works on the live
// object and keeps no state of its own. Each tag must stand for one member: a second instantiation
// with the same tag would define the same function twice.
template <typename Tag, typename Tag::Type Member>
struct PrivateMemberGrant {
  // The result is a pointer to member, not tied to any object, so one function serves every
  // instance.
  friend typename Tag::Type PrivateMember(Tag) { return Member; }
};

}  // namespace qalnet_test

// Makes PrivateMember(qalnet_test::Tag{}) give the pointer to
// `member`, of type `MemberType`.
#define QALNET_PRIVATE_MEMBER(Tag, MemberType, member) \
  namespace qalnet_test {                              \
  struct Tag {                                         \
    using Type = MemberType;                           \
    friend Type PrivateMember(Tag);                    \
  };                                                   \
  template struct PrivateMemberGrant<Tag, member>;     \
  }                                                    \
  static_assert(true, "a semicolon after the macro")

// (Found by argument-dependent lookup, the only way to a friend defined in a
// class.)
#define QALNET_PRIVATE(Tag) PrivateMember(qalnet_test::Tag{})

using Socket = ZURQALNETSocket;
using Client = ZURQALNETClientSocket;
using Text = OZMUnicodeString;

QALNET_PRIVATE_MEMBER(SocketCreateServerSocket, HRESULT (Socket::*)(), &Socket::CreateServerSocket);
QALNET_PRIVATE_MEMBER(SocketInitServerSocket, HRESULT (Socket::*)(const Text&, const Text&),
                      &Socket::InitServerSocket);
QALNET_PRIVATE_MEMBER(SocketGetFreePort, std::uint32_t (Socket::*)(), &Socket::GetFreePort);
QALNET_PRIVATE_MEMBER(SocketErrorText, std::string (Socket::*)(), &Socket::WSAGetLastErrorAsString);
QALNET_PRIVATE_MEMBER(SocketIsConnectorClosed, bool (Socket::*)(), &Socket::IsConnectorClosed);
QALNET_PRIVATE_MEMBER(SocketSetPortFileName, void (Socket::*)(const Text&),
                      &Socket::SetPortFileName);
QALNET_PRIVATE_MEMBER(SocketSetPortFilePath, void (Socket::*)(const Text&),
                      &Socket::SetPortFilePath);
QALNET_PRIVATE_MEMBER(SocketCreateUTF8Array, std::uint64_t (Socket::*)(const Text&, char**),
                      &Socket::CreateUTF8Array);
QALNET_PRIVATE_MEMBER(SocketConnector, OZMSocketConnector* Socket::*, &Socket::_pConnector);
QALNET_PRIVATE_MEMBER(SocketClient, OZMSockets* Socket::*, &Socket::_pClientSocket);
QALNET_PRIVATE_MEMBER(SocketClientHandle, std::uint64_t Socket::*, &Socket::_clientSocketHandle);
QALNET_PRIVATE_MEMBER(SocketRangeStart, std::int32_t Socket::*, &Socket::_iPortRangeStart);
QALNET_PRIVATE_MEMBER(SocketRangeEnd, std::int32_t Socket::*, &Socket::_iPortRangeEnd);
QALNET_PRIVATE_MEMBER(SocketPortFileName, Text Socket::*, &Socket::_portFileName);
QALNET_PRIVATE_MEMBER(SocketPortFilePath, Text Socket::*, &Socket::_portFilePath);
QALNET_PRIVATE_MEMBER(SocketProcessIdFileName, Text Socket::*, &Socket::_processIdFileName);
QALNET_PRIVATE_MEMBER(SocketProcessIdFilePath, Text Socket::*, &Socket::_processIdFilePath);
QALNET_PRIVATE_MEMBER(ClientReadPortFromFile, HRESULT (Client::*)(std::int32_t&),
                      &Client::ReadPortFromFile);
QALNET_PRIVATE_MEMBER(ClientCreateUTF8Array, std::uint64_t (Client::*)(const Text&, char**),
                      &Client::CreateUTF8Array);
QALNET_PRIVATE_MEMBER(ClientSpare, Text Client::*, &Client::_spare);
QALNET_PRIVATE_MEMBER(ClientSocket, OZMSockets Client::*, &Client::_socket);

HRESULT ZURQALNETSocketTestPeer::CreateServerSocket(Socket& s) {
  // The outer parentheses are needed: a call binds tighter than `.*`, so without them the pointer
  // to member itself would be called.
  return (s.*QALNET_PRIVATE(SocketCreateServerSocket))();
}
HRESULT ZURQALNETSocketTestPeer::InitServerSocket(Socket& s, const Text& name, const Text& folder) {
  return (s.*QALNET_PRIVATE(SocketInitServerSocket))(name, folder);
}
std::uint32_t ZURQALNETSocketTestPeer::GetFreePort(Socket& s) {
  return (s.*QALNET_PRIVATE(SocketGetFreePort))();
}
std::string ZURQALNETSocketTestPeer::ErrorText(Socket& s) {
  return (s.*QALNET_PRIVATE(SocketErrorText))();
}
// Takes a non-const socket although it only asks a question, because the member's type has no
// const qualifier.
bool ZURQALNETSocketTestPeer::IsConnectorClosed(Socket& s) {
  return (s.*QALNET_PRIVATE(SocketIsConnectorClosed))();
}
// Goes through the class's own setter, while `PortFileName` reads the field directly, so a test
// can compare what was passed with what was stored.
void ZURQALNETSocketTestPeer::SetPortFileName(Socket& s, const Text& v) {
  (s.*QALNET_PRIVATE(SocketSetPortFileName))(v);
}
void ZURQALNETSocketTestPeer::SetPortFilePath(Socket& s, const Text& v) {
  (s.*QALNET_PRIVATE(SocketSetPortFilePath))(v);
}
std::uint64_t ZURQALNETSocketTestPeer::CreateUTF8Array(Socket& s, const Text& text, char** buffer) {
  return (s.*QALNET_PRIVATE(SocketCreateUTF8Array))(text, buffer);
}

// Gives the pointer's value at this moment, null included. A later change of the field does not
// reach the caller, so ask again after a call that may replace the connector.
OZMSocketConnector* ZURQALNETSocketTestPeer::Connector(const Socket& s) {
  return s.*QALNET_PRIVATE(SocketConnector);
}
// Inside this class `Client` names this method and hides the file's alias of the same name.
OZMSockets* ZURQALNETSocketTestPeer::Client(const Socket& s) {
  return s.*QALNET_PRIVATE(SocketClient);
}
std::uint64_t ZURQALNETSocketTestPeer::ClientHandle(const Socket& s) {
  return s.*QALNET_PRIVATE(SocketClientHandle);
}
std::int32_t ZURQALNETSocketTestPeer::RangeStart(const Socket& s) {
  return s.*QALNET_PRIVATE(SocketRangeStart);
}
std::int32_t ZURQALNETSocketTestPeer::RangeEnd(const Socket& s) {
  return s.*QALNET_PRIVATE(SocketRangeEnd);
}
// The text is returned as a separate string, so it stays usable after the socket changes or is
// gone.
std::string ZURQALNETSocketTestPeer::PortFileName(const Socket& s) {
  return (s.*QALNET_PRIVATE(SocketPortFileName)).GetUTF8();
}
std::string ZURQALNETSocketTestPeer::PortFilePath(const Socket& s) {
  return (s.*QALNET_PRIVATE(SocketPortFilePath)).GetUTF8();
}
std::string ZURQALNETSocketTestPeer::ProcessIdFileName(const Socket& s) {
  return (s.*QALNET_PRIVATE(SocketProcessIdFileName)).GetUTF8();
}
std::string ZURQALNETSocketTestPeer::ProcessIdFilePath(const Socket& s) {
  return (s.*QALNET_PRIVATE(SocketProcessIdFilePath)).GetUTF8();
}

HRESULT ZURQALNETClientSocketTestPeer::ReadPortFromFile(Client& c, std::int32_t& port) {
  return (c.*QALNET_PRIVATE(ClientReadPortFromFile))(port);
}
std::uint64_t ZURQALNETClientSocketTestPeer::CreateUTF8Array(Client& c, const Text& text,
                                                             char** buffer) {
  return (c.*QALNET_PRIVATE(ClientCreateUTF8Array))(text, buffer);
}
std::size_t ZURQALNETClientSocketTestPeer::SpareCapacity(const Client& c) {
  return (c.*QALNET_PRIVATE(ClientSpare)).Capacity();
}
std::int32_t ZURQALNETClientSocketTestPeer::SocketHandle(const Client& c) {
  return (c.*QALNET_PRIVATE(ClientSocket)).GetHandler();
}
