//===-- OZMTcpTablesWin.cpp - The system's TCP connection tables ----------===//
//
// The IP helper's headers need the window interface, which the build leaves
// out of <windows.h> for every other unit: this one includes none of the
// layer's headers whose names that interface's macros would change.
//
//===----------------------------------------------------------------------===//
#undef NOUSER
#include <iphlpapi.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2ipdef.h>

#include <new>

#include "OZMTcpTablesWin.h"

namespace ozm_win {
namespace {

// The whole table of `family` (AF_INET or AF_INET6) with the owning
// processes into `table`: NO_ERROR, or the system's error (a family the
// system does not have gives ERROR_NOT_SUPPORTED).
DWORD ReadTable(ULONG family, std::vector<unsigned char>* table) {
  try {
    table->resize(16 * 1024);                        // room for a few hundred connections
    for (int attempt = 0; attempt < 5; ++attempt) {  // it may grow between the calls
      DWORD size = static_cast<DWORD>(table->size());
      const DWORD result =
          ::GetExtendedTcpTable(table->data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0);
      if (result != ERROR_INSUFFICIENT_BUFFER) return result;
      table->resize(size + 4096);
    }
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_INSUFFICIENT_BUFFER;
}

// Wine's tables name no owning process (every row reads process 0), and it
// builds them from the Linux socket tables at a cost of a tenth of a second
// and more per call.
bool TablesNameNoOwners() {
  static const bool wine =
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

ozm_net::Endpoint FromIPv4(DWORD address, DWORD port) {
  ozm_net::Endpoint endpoint{};
  endpoint.address[10] = 0xFF;
  endpoint.address[11] = 0xFF;
  std::memcpy(&endpoint.address[12], &address, 4);  // network order, as in memory
  endpoint.port = ntohs(static_cast<u_short>(port));
  return endpoint;
}

ozm_net::Endpoint FromIPv6(const UCHAR* address, DWORD port) {
  ozm_net::Endpoint endpoint{};
  std::memcpy(endpoint.address, address, 16);
  endpoint.port = ntohs(static_cast<u_short>(port));
  return endpoint;
}

// The owner of a row: its process, or none (process 0), which means nobody
// once the connection is no longer established.
void SetOwner(DWORD state, DWORD processId, ozm_net::OwnerRow* row) {
  row->id = processId;
  if (processId != 0) {
    row->owner = ozm_net::Owner::kNamed;
  } else {
    row->owner = state == MIB_TCP_STATE_ESTAB ? ozm_net::Owner::kUnnamed : ozm_net::Owner::kNobody;
  }
}

// A row of the owner table as the owner search takes it.
template <typename Row>
ozm_net::OwnerRow OwnerRowOf(const Row& row, ozm_net::Endpoint local, ozm_net::Endpoint remote) {
  ozm_net::OwnerRow entry{local, remote, ozm_net::Owner::kNobody, 0};
  SetOwner(row.dwState, row.dwOwningPid, &entry);
  return entry;
}
ozm_net::OwnerRow OwnerRowOf(const MIB_TCPROW_OWNER_PID& row) {
  return OwnerRowOf(row, FromIPv4(row.dwLocalAddr, row.dwLocalPort),
                    FromIPv4(row.dwRemoteAddr, row.dwRemotePort));
}
ozm_net::OwnerRow OwnerRowOf(const MIB_TCP6ROW_OWNER_PID& row) {
  return OwnerRowOf(row, FromIPv6(row.ucLocalAddr, row.dwLocalPort),
                    FromIPv6(row.ucRemoteAddr, row.dwRemotePort));
}

// The table in `bytes` (a MIB_TCPTABLE_OWNER_PID or MIB_TCP6TABLE_OWNER_PID),
// when it was read.
template <typename Table>
const Table* TableIn(DWORD read, const std::vector<unsigned char>& bytes) {
  return read == NO_ERROR ? reinterpret_cast<const Table*>(bytes.data()) : nullptr;
}

template <typename Table>
void AppendRows(const Table* table, std::vector<ozm_net::OwnerRow>* rows) {
  if (table == nullptr) return;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) rows->push_back(OwnerRowOf(table->table[i]));
}

}  // namespace

int ReadTcpTables(std::vector<ozm_net::OwnerRow>* rows) {
  if (TablesNameNoOwners()) return ozm_net::kNoOwnerTables;
  std::vector<unsigned char> table4;
  std::vector<unsigned char> table6;
  const DWORD read4 = ReadTable(AF_INET, &table4);
  const DWORD read6 = ReadTable(AF_INET6, &table6);
  for (const DWORD read : {read4, read6}) {
    if (read != NO_ERROR && read != ERROR_NOT_SUPPORTED) return static_cast<int>(read);
  }
  if (read4 != NO_ERROR && read6 != NO_ERROR) return ozm_net::kNoOwnerTables;
  const auto* ipv4 = TableIn<MIB_TCPTABLE_OWNER_PID>(read4, table4);
  const auto* ipv6 = TableIn<MIB_TCP6TABLE_OWNER_PID>(read6, table6);
  try {
    // The rows below then allocate nothing.
    rows->reserve(rows->size() + (ipv4 != nullptr ? ipv4->dwNumEntries : 0) +
                  (ipv6 != nullptr ? ipv6->dwNumEntries : 0));
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  AppendRows(ipv4, rows);
  AppendRows(ipv6, rows);
  return 0;
}

}  // namespace ozm_win
