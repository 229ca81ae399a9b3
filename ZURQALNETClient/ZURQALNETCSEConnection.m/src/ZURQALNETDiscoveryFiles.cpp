//===-- ZURQALNETDiscoveryFiles.cpp - The port and process-ID files -------===//
#include "ZURQALNETDiscoveryFiles.h"

#include <algorithm>

#include "OZMSystem.h"
#include "ZURQALNETSystemUtils.h"

namespace {

const char kProfileVariable[] = "USERPROFILE";

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

OZMUnicodeString Decimal(long number) {
  OZMUnicodeString text;
  text.BuildFromNum(number, "%d");
  return text;
}

// The number at the start of `line`, the `read` bytes of the port file's
// first line that OZMFGets gave, into `port`; the rest of the file is
// looked at through `fd` only to refuse digits that go on.
HRESULT PortOfLine(const char* line, int read, std::size_t room, std::uint32_t fd,
                   std::int32_t& port) {
  const OZMUnicodeString text(line);
  std::int32_t number = 0;
  HRESULT result = text.ConvertToNum(&number, "%d") != 0 ? S_OK : E_FAIL;
  // A number whose digits reach the last byte read may go on in the file:
  // "0000040123" would read as 4012, another program's port. Such a number
  // is refused. Its digits are the line's first ones.
  const char* end = line + read;
  const char* digitsEnd = std::find_if_not(std::find_if(line, end, IsDigit), end, IsDigit);
  if (SUCCEEDED(result) && static_cast<std::size_t>(read) == room && digitsEnd == end) {
    char next[2] = {0};
    if (OZMFGets(next, sizeof next, fd) == 1 && IsDigit(next[0])) result = E_FAIL;
  }
  if (SUCCEEDED(result)) port = number;
  return result;
}

// Removes the file at `path`, found holding `number`: 0 when it went, or
// when it no longer holds `number` after a removal that failed (someone
// who takes no lock removed or replaced it meanwhile); otherwise the
// removal's system error.
int RemoveNaming(const OZMUnicodeString& path, long number) {
  if (SUCCEEDED(ZURQALNETSystemUtils::RemoveFile(path))) return 0;
  const int error = ZURQALNETSystemUtils::GetLastFileError();
  return ZURQALNETDiscoveryFiles::WhatFileHolds(path, number) ==
                 ZURQALNETDiscoveryFiles::Holds::kThisNumber
             ? error
             : 0;
}

}  // namespace

const char ZURQALNETDiscoveryFiles::kDefaultPortFileName[] = "tarvex.port";
const char ZURQALNETDiscoveryFiles::kProcessIdFileName[] = "tarvex.processid";

OZMUnicodeString ZURQALNETDiscoveryFiles::Folder(const OZMUnicodeString& folder) {
  if (!folder.IsEmpty()) return folder;
  return OZMUnicodeString(OZMGetEnv(kProfileVariable));
}

OZMUnicodeString ZURQALNETDiscoveryFiles::PortFileName(const OZMUnicodeString& name) {
  return name.IsEmpty() ? OZMUnicodeString(kDefaultPortFileName) : name;
}

OZMUnicodeString ZURQALNETDiscoveryFiles::PathIn(const OZMUnicodeString& folder,
                                                 const OZMUnicodeString& name) {
  OZMUnicodeString* joined = nullptr;
  OZMMakePath(&folder, &name, &joined);
  OZMUnicodeString path;
  if (joined != nullptr) {
    path = *joined;
    delete joined;
  }
  return path;
}

OZMUnicodeString ZURQALNETDiscoveryFiles::PortFilePath(const OZMUnicodeString& name,
                                                       const OZMUnicodeString& folder) {
  return PathIn(Folder(folder), PortFileName(name));
}

OZMUnicodeString ZURQALNETDiscoveryFiles::ProcessIdFilePath(const OZMUnicodeString& folder) {
  return PathIn(Folder(folder), OZMUnicodeString(kProcessIdFileName));
}

ZURQALNETCause ZURQALNETDiscoveryFiles::Publish(const OZMUnicodeString& portPath, std::int32_t port,
                                                const OZMUnicodeString& processIdPath,
                                                long processId) {
  ZURQALNETFileText files[2];
  files[0].path = portPath;
  files[0].content = Decimal(port);
  files[1].path = processIdPath;
  files[1].content = Decimal(processId);
  std::size_t failed = 0;
  HRESULT result = S_OK;
  {
    ZURQALNETFolderLock lock(processIdPath);
    result = ZURQALNETSystemUtils::WriteFilesTogether(files, 2, &failed);
  }
  if (SUCCEEDED(result)) return ZURQALNETCause();
  // The file's error as the write left it.
  return ZURQALNETFileCause(
      failed == 0 ? ZURQALNETFailureStep::kPortFile : ZURQALNETFailureStep::kProcessIdFile, E_FAIL);
}

ZURQALNETCause ZURQALNETDiscoveryFiles::ReadPort(const OZMUnicodeString& path, std::int32_t& port) {
  std::uint32_t fd = 0;
  const HRESULT opened = OZMFOpen(path, "r", &fd);
  if (FAILED(opened)) return ZURQALNETFileCause(ZURQALNETFailureStep::kPortFile, opened);

  char line[10] = {0};
  const int read = OZMFGets(line, 10, fd);
  const HRESULT result =
      read < 0 ? static_cast<HRESULT>(read) : PortOfLine(line, read, sizeof line - 1, fd, port);
  if (FAILED(OZMFClose(fd))) {
    OZMSysCheckFailure("ExpressionCheck:SUCCEEDED(::OZMFClose(fd))", nullptr, nullptr, nullptr,
                       __FILE__, __LINE__);
  }
  // An unreadable line or no number: no system error to tell.
  if (FAILED(result)) return ZURQALNETPlainCause(ZURQALNETFailureStep::kPortFile, result);
  return ZURQALNETCause();
}

ZURQALNETDiscoveryFiles::Holds ZURQALNETDiscoveryFiles::WhatFileHolds(const OZMUnicodeString& path,
                                                                      long number) {
  std::uint32_t fd = 0;
  if (path.IsEmpty() || FAILED(OZMFOpen(path, "r", &fd))) return Holds::kNothingReadable;
  char content[24] = {0};  // room for any long and one byte more
  const int read = OZMFGets(content, sizeof content, fd);
  OZMFClose(fd);
  return read > 0 && Decimal(number).GetUTF8() == content ? Holds::kThisNumber
                                                          : Holds::kSomethingElse;
}

ZURQALNETHostFiles::ZURQALNETHostFiles()
    : _port(0), _processId(0), _portFileOurs(false), _processIdFileOurs(false) {}

ZURQALNETHostFiles::~ZURQALNETHostFiles() = default;

void ZURQALNETHostFiles::Find(const OZMUnicodeString& portPath, std::int32_t port,
                              const OZMUnicodeString& processIdPath, long processId, Port state) {
  using Holds = ZURQALNETDiscoveryFiles::Holds;
  _lock.reset(new ZURQALNETFolderLock(processIdPath));
  _portPath = portPath;
  _processIdPath = processIdPath;
  _port = port;
  _processId = processId;
  const Holds portFile = ZURQALNETDiscoveryFiles::WhatFileHolds(portPath, port);
  const Holds processIdFile = ZURQALNETDiscoveryFiles::WhatFileHolds(processIdPath, processId);
  if (state == Port::kListening) {
    _portFileOurs = portFile == Holds::kThisNumber;
    _processIdFileOurs = portFile != Holds::kSomethingElse && processIdFile == Holds::kThisNumber;
  } else {
    _portFileOurs = portFile == Holds::kThisNumber && processIdFile != Holds::kSomethingElse;
    _processIdFileOurs = processIdFile == Holds::kThisNumber;
  }
}

int ZURQALNETHostFiles::RemovePortFile() const {
  return _portFileOurs ? RemoveNaming(_portPath, _port) : 0;
}

int ZURQALNETHostFiles::RemoveProcessIdFile() const {
  return _processIdFileOurs ? RemoveNaming(_processIdPath, _processId) : 0;
}
