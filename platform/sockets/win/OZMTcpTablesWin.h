//===-- OZMTcpTablesWin.h - The system's TCP connection tables --*- C++ -*-===//
///
/// \file
/// The rows of the system's TCP tables (IPv4 and IPv6) with the process that
/// owns each connection, as rows for the owner search. Private to the
/// platform library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_TCP_TABLES_WIN_H
#define OZM_TCP_TABLES_WIN_H

#include <vector>

#include "OZMPeerOwner.h"

namespace ozm_win {

/// Appends the rows of both tables to `rows`, with the owning process's ID
/// as each row's owner; a row without one (process 0) names no owner while
/// the connection is established, and nobody once it is closing. 0 when a
/// table was read and neither failed; ozm_net::kNoOwnerTables where the
/// tables name no owners (wine); otherwise the system's error (no memory,
/// a table that kept growing), with `rows` to be ignored.
int ReadTcpTables(std::vector<ozm_net::OwnerRow>* rows);

}  // namespace ozm_win

#endif  // OZM_TCP_TABLES_WIN_H
