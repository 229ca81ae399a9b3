//===-- OZMFiles.cpp - Reading and writing files --------------------------===//
//
// Reading a text file line by line (OZMSystem.h), and ZURQALNETSystemUtils's
// file writes: how files are written whole through temporary files and put
// back after a failure, and which temporary files are stale. The system
// calls themselves are the backend's.
//
//===----------------------------------------------------------------------===//
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "OZMPaths.h"
#include "OZMSystem.h"
#include "OZMSystemBackend.h"
#include "ZURQALNETSystemUtils.h"
#if defined(OZM_TEST_HOOKS)
#include "OZMTestHooks.h"
#endif

//===-- Reading -----------------------------------------------------------===//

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

//===-- Writing and removing ----------------------------------------------===//

namespace {

const char kTemporaryMark[] = ".tmp.";

std::atomic<unsigned> g_temporaryCounter{0};

#if defined(OZM_TEST_HOOKS)
// How long each RemoveFile waits before it removes, for tests that widen a
// race: OZMDelayFileRemovals, or for a tool's process the environment's
// QALNET_TEST_REMOVAL_DELAY_MS. -1 until either is read.
std::atomic<int> g_removalDelayMs{-1};

int RemovalDelayMs() {
  int delayMs = g_removalDelayMs.load(std::memory_order_relaxed);
  if (delayMs < 0) {
    const char* text = std::getenv("QALNET_TEST_REMOVAL_DELAY_MS");
    delayMs = text != nullptr ? std::atoi(text) : 0;
    g_removalDelayMs.store(delayMs, std::memory_order_relaxed);
  }
  return delayMs;
}
#endif

// A name beside `target` for a file of this process: "TARGET.tmp.PID.N".
std::string NewTemporaryName(const std::string& target) {
  return target + kTemporaryMark + std::to_string(ZURQALNETSystemUtils::GetPID()) + "." +
         std::to_string(g_temporaryCounter.fetch_add(1));
}

// The writer named by `rest`, what follows "NAME.tmp." in a temporary
// file's name: "PID.N"; 0 for anything else.
unsigned long WriterOf(const std::string& rest) {
  const std::size_t dot = rest.find('.');
  if (dot == 0 || dot == std::string::npos || dot + 1 == rest.size() || dot > 10) return 0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (i != dot && (rest[i] < '0' || rest[i] > '9')) return 0;
  }
  return std::strtoul(rest.substr(0, dot).c_str(), nullptr, 10);
}

// Removes the temporary files of `target` that a process which no longer
// runs left behind (it was killed while writing).
void RemoveStaleTemporaryFiles(const std::string& target) {
  const std::string folder = ozm_platform::FolderOf(target);
  const std::string prefix = ozm_platform::NameOf(target) + kTemporaryMark;
  for (const std::string& name : ozm_platform::FolderEntriesStartingWith(folder, prefix)) {
    const unsigned long writer = WriterOf(name.substr(prefix.size()));
    if (writer != 0 && !ozm_platform::ProcessMayRun(writer)) {
      const std::size_t separator = ozm_platform::LastSeparator(target);
      const std::string path =
          separator == std::string::npos ? name : target.substr(0, separator + 1) + name;
      ozm_platform::DeleteFileQuietly(path);
    }
  }
}

// Writes `bytes` to a new temporary file beside `target`; its name in
// `*temporary`.
bool WriteTemporaryBeside(const std::string& target, const std::string& bytes,
                          std::string* temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temporary = NewTemporaryName(target);
    bool exists = false;
    if (ozm_platform::WriteNewFile(*temporary, bytes, &exists)) return true;
    if (!exists) return false;
  }
  return false;
}

// One file on its way into place, and how to undo it.
struct Replacement {
  std::string target;
  std::string temporary;  // the new content until renamed
  std::string backup;     // a second name of the file it replaced
  bool targetExisted = false;
  bool placed = false;
};

// Renames the new content over the target, keeping the old file under a
// second name so that it can be put back.
bool Place(Replacement& file) {
  using ozm_platform::LinkResult;
  LinkResult linked = LinkResult::kNameTaken;
  for (int attempt = 0; attempt < 100 && linked == LinkResult::kNameTaken; ++attempt) {
    const std::string backup = NewTemporaryName(file.target);
    linked = ozm_platform::LinkFile(file.target, backup);
    if (linked == LinkResult::kLinked) file.backup = backup;
  }
  // A target that cannot have a second name (a folder, or a file system
  // without hard links) is replaced all the same; it just cannot come back.
  file.targetExisted = linked != LinkResult::kNoFile;
  if (!ozm_platform::RenameFileOver(file.temporary, file.target)) return false;
  file.temporary.clear();
  file.placed = true;
  return true;
}

// Takes back what Place did, and removes what is left of the change.
void Undo(Replacement& file) {
  if (file.placed) {
    if (file.targetExisted && !file.backup.empty()) {
      if (ozm_platform::RenameFileOver(file.backup, file.target)) file.backup.clear();
    } else if (!file.targetExisted) {
      ozm_platform::DeleteFileQuietly(file.target);
    }
  }
  if (!file.temporary.empty()) ozm_platform::DeleteFileQuietly(file.temporary);
  if (!file.backup.empty()) ozm_platform::DeleteFileQuietly(file.backup);
}

}  // namespace

#if defined(OZM_TEST_HOOKS)
void OZMDelayFileRemovals(int milliseconds) {
  g_removalDelayMs.store(milliseconds > 0 ? milliseconds : 0, std::memory_order_relaxed);
}
#endif

HRESULT ZURQALNETSystemUtils::WriteToFile(const OZMUnicodeString& path,
                                          const OZMUnicodeString& content) {
  const ZURQALNETFileText file = {path, content};
  if (path.IsEmpty()) {
    ozm_platform::SetLastFileError(ozm_platform::kErrorNoSuchFile);
    return E_FAIL;
  }
  return WriteFilesTogether(&file, 1, nullptr);
}

HRESULT ZURQALNETSystemUtils::WriteFilesTogether(const ZURQALNETFileText* files, std::size_t count,
                                                 std::size_t* failed) {
  std::vector<Replacement> replacements(count);
  for (std::size_t i = 0; i < count; ++i) replacements[i].target = files[i].path.GetSystemName();

  // First every content in a temporary file, then every rename: a failure
  // before the renames leaves the targets untouched.
  std::size_t failure = count;
  for (std::size_t i = 0; i < count && failure == count; ++i) {
    Replacement& file = replacements[i];
    if (file.target.empty()) continue;
    RemoveStaleTemporaryFiles(file.target);
    if (!WriteTemporaryBeside(file.target, files[i].content.GetUTF8(), &file.temporary)) {
      file.temporary.clear();
      failure = i;
    }
  }
  for (std::size_t i = 0; i < count && failure == count; ++i) {
    if (!replacements[i].target.empty() && !Place(replacements[i])) failure = i;
  }

  if (failure == count) {
    for (Replacement& file : replacements) {
      if (!file.backup.empty()) ozm_platform::DeleteFileQuietly(file.backup);
    }
    return S_OK;
  }
  const int error = ozm_platform::LastFileError();  // the failed step's
  for (std::size_t i = count; i-- > 0;) Undo(replacements[i]);
  ozm_platform::SetLastFileError(error);
  if (failed != nullptr) *failed = failure;
  return E_FAIL;
}

HRESULT ZURQALNETSystemUtils::RemoveFile(const OZMUnicodeString& path) {
  const std::string& target = path.GetSystemName();
  if (target.empty()) {
    ozm_platform::SetLastFileError(ozm_platform::kErrorNoSuchFile);
    return E_FAIL;
  }
#if defined(OZM_TEST_HOOKS)
  const int delayMs = RemovalDelayMs();
  if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
#endif
  return ozm_platform::DeleteFileReporting(target) ? S_OK : E_FAIL;
}
