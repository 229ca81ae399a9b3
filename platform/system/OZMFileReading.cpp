//===-- OZMFileReading.cpp - Reading a text file line by line -------------===//
#include <cstring>

#include "OZMSystem.h"
#include "OZMSystemBackend.h"

HRESULT OZMFOpen(const OZMUnicodeString& path, const char* mode, std::uint32_t* descriptor) {
  if (descriptor == nullptr || mode == nullptr) return E_INVALIDARG;
  if (std::strcmp(mode, "r") != 0 && std::strcmp(mode, "rb") != 0) return E_INVALIDARG;
  *descriptor = UINT32_MAX;
  return ozm_platform::OpenFileForReading(path.GetSystemName(), descriptor) ? S_OK : E_FAIL;
}

int OZMFGets(char* buffer, int limit, std::uint32_t descriptor) {
  if (buffer == nullptr || limit < 2) return -1;
  int stored = 0;
  // One byte at a time: the descriptor has no buffer of its own, and a read
  // past the line end would lose what follows it.
  while (stored < limit - 1) {
    char byte;
    if (!ozm_platform::ReadFileByte(descriptor, &byte)) break;
    buffer[stored++] = byte;
    if (byte == '\n') break;
  }
  buffer[stored] = '\0';
  return stored > 0 ? stored : -1;
}

HRESULT OZMFClose(std::uint32_t descriptor) {
  return ozm_platform::CloseFile(descriptor) ? S_OK : E_FAIL;
}
