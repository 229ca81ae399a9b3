//===-- OZMTcpTablesWin.h - The system's TCP connection tables --*- C++ -*-===//
///
/// \file
/// The rows of the system's TCP tables (IPv4 and IPv6) with the process that
/// owns each connection, in plain types. Private to the platform library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_TCP_TABLES_WIN_H
#define OZM_TCP_TABLES_WIN_H

#include <cstdint>
#include <cstring>
#include <vector>

namespace ozm_win {

/// One end of a TCP connection: the address in IPv6 form (an IPv4 address as
/// ::ffff:a.b.c.d) in network byte order, and the port.
struct TcpEndpoint {
  std::uint8_t address[16];
  std::uint16_t port;
};

inline bool operator==(const TcpEndpoint& a, const TcpEndpoint& b) {
  return a.port == b.port && std::memcmp(a.address, b.address, sizeof a.address) == 0;
}

/// What one row of a TCP table says about one connection.
struct TcpTableRow {
  TcpEndpoint local;
  TcpEndpoint remote;
  bool established;     // the connection is established (not closing or closed)
  std::uint32_t owner;  // the owning process's ID; 0 when the system names none
};

/// Appends the rows of both tables to `rows`; false when neither could be
/// read, or where the tables name no owners (wine).
bool ReadTcpTables(std::vector<TcpTableRow>* rows);

}  // namespace ozm_win

#endif  // OZM_TCP_TABLES_WIN_H
