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

#include "OZMTcpTablesWin.h"

namespace ozm_win {
namespace {

// The whole table of `family` (AF_INET or AF_INET6) with the owning
// processes; empty when it cannot be read.
std::vector<unsigned char> ReadTable(ULONG family) {
  std::vector<unsigned char> table(16 * 1024);     // room for a few hundred connections
  for (int attempt = 0; attempt < 5; ++attempt) {  // it may grow between the calls
    DWORD size = static_cast<DWORD>(table.size());
    const DWORD result =
        ::GetExtendedTcpTable(table.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0);
    if (result == NO_ERROR) return table;
    if (result != ERROR_INSUFFICIENT_BUFFER) break;
    table.resize(size + 4096);
  }
  return std::vector<unsigned char>();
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

}  // namespace

bool ReadTcpTables(std::vector<ozm_net::OwnerRow>* rows) {
  if (TablesNameNoOwners()) return false;
  const std::vector<unsigned char> table4 = ReadTable(AF_INET);
  if (!table4.empty()) {
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table4.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& row = table->table[i];
      ozm_net::OwnerRow entry{FromIPv4(row.dwLocalAddr, row.dwLocalPort),
                              FromIPv4(row.dwRemoteAddr, row.dwRemotePort), ozm_net::Owner::kNobody,
                              0};
      SetOwner(row.dwState, row.dwOwningPid, &entry);
      rows->push_back(entry);
    }
  }
  const std::vector<unsigned char> table6 = ReadTable(AF_INET6);
  if (!table6.empty()) {
    const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table6.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
      ozm_net::OwnerRow entry{FromIPv6(row.ucLocalAddr, row.dwLocalPort),
                              FromIPv6(row.ucRemoteAddr, row.dwRemotePort), ozm_net::Owner::kNobody,
                              0};
      SetOwner(row.dwState, row.dwOwningPid, &entry);
      rows->push_back(entry);
    }
  }
  return !table4.empty() || !table6.empty();
}

}  // namespace ozm_win
