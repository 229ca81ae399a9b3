//===-- ZURQALNETDiscoveryFiles.h - The port and process-ID files -*- C++ -*-===//
///
/// \file
/// The two files through which the engine finds its host: the port file
/// (by default "tarvex.port") and the process-ID file (always
/// "tarvex.processid"), both in one folder: the one given, or the one named
/// by USERPROFILE (HOME when it is unset) at the moment of asking. Each holds
/// one decimal number ("%d") and nothing else: the port the host listens
/// on, the host's process ID.
///
/// Hosts that share a folder take its lock (ZURQALNETFolderLock) to publish
/// both files together and to look whether their files still name them
/// before removing them, so that no host writes in between. Readers take no
/// lock: a file is always replaced whole.
///
/// Paths are OZMUnicodeStrings whose GetSystemName is what the system's file
/// calls get: a folder whose name is not UTF-8 keeps its bytes. Nothing here
/// traces; failures come back as causes (ZURQALNETFailureRecorder.h).
///
/// Not installed: no part of the public API. The members marked
/// ZURQALNET_CSE_API are exported for the project's own tools, which take
/// this header from the build's include directory and so name the files
/// by the same rule as the module.
///
//===----------------------------------------------------------------------===//
#ifndef ZURQALNET_DISCOVERY_FILES_H
#define ZURQALNET_DISCOVERY_FILES_H

#include <cstdint>
#include <memory>

#include "OZMUnicodeString.h"
#include "ZURQALNETCSEConnectionExport.h"
#include "ZURQALNETFailureRecorder.h"

class ZURQALNETFolderLock;

/// The names, the folder rule, publishing and reading of the two files.
class ZURQALNETDiscoveryFiles {
 public:
  /// The port file's name when none is given.
  static const char kDefaultPortFileName[];
  /// The process-ID file's name, which nothing changes.
  ZURQALNET_CSE_API static const char kProcessIdFileName[];

  /// `folder`, or when it is empty the USERPROFILE folder (OZMGetEnv, read
  /// now); empty when neither names one.
  static OZMUnicodeString Folder(const OZMUnicodeString& folder);
  /// `name`, or "tarvex.port" when it is empty.
  static OZMUnicodeString PortFileName(const OZMUnicodeString& name);
  /// `name` in `folder`, joined by OZMMakePath; empty when either is empty.
  static OZMUnicodeString PathIn(const OZMUnicodeString& folder, const OZMUnicodeString& name);
  /// The port file for a name and a folder, each possibly empty (the
  /// defaults above); empty when there is no folder.
  ZURQALNET_CSE_API static OZMUnicodeString PortFilePath(const OZMUnicodeString& name,
                                                         const OZMUnicodeString& folder);
  /// The process-ID file of `folder`, possibly empty; empty when there is
  /// no folder.
  ZURQALNET_CSE_API static OZMUnicodeString ProcessIdFilePath(const OZMUnicodeString& folder);

  /// Writes `port` to `portPath` and `processId` to `processIdPath` as one
  /// change (ZURQALNETSystemUtils::WriteFilesTogether), under the lock of the
  /// process-ID file's folder, which every host writing there shares,
  /// whatever it names its port file. An empty path is skipped. No failure
  /// (kNone) when both are in place; otherwise both files are as they were,
  /// and the cause is kPortFile or kProcessIdFile, E_FAIL, with the file's
  /// system error.
  ZURQALNET_CSE_API static ZURQALNETCause Publish(const OZMUnicodeString& portPath,
                                                  std::int32_t port,
                                                  const OZMUnicodeString& processIdPath,
                                                  long processId);

  /// Reads the port from the port file at `path` as the engine does: the
  /// first line, at most 9 bytes of it, as "%d" reads a number (white space,
  /// an optional sign, decimal digits, ended by any other byte). No failure
  /// (result S_OK) with the number in `port`, which is not checked to be a
  /// TCP port; otherwise the cause, step kPortFile: OZMFOpen's failure with
  /// the file's system error when the file cannot be opened, OZMFGets's -1
  /// when no line can be read, E_FAIL when no number starts the line or its
  /// digits go on past those 9 bytes. `port` is unchanged on failure. A file
  /// that cannot be closed is reported with OZMSysCheckFailure.
  ZURQALNET_CSE_API static ZURQALNETCause ReadPort(const OZMUnicodeString& path,
                                                   std::int32_t& port);

  /// What the file at `path` holds as far as one host is concerned.
  enum class Holds { kNothingReadable, kThisNumber, kSomethingElse };
  /// kThisNumber when the file holds exactly `number` as Publish writes it;
  /// kNothingReadable when it cannot be opened (it is gone, or the path is
  /// empty); kSomethingElse for any other content.
  static Holds WhatFileHolds(const OZMUnicodeString& path, long number);
};

/// The files that still name one host, found under the folder lock, which
/// the object keeps until it is destroyed: the removal that follows the
/// look is one step with it for the other hosts of the folder.
class ZURQALNET_CSE_API ZURQALNETHostFiles {
 public:
  /// Whether the host still listens on the port that Find looks for.
  enum class Port { kListening, kLetGo };

  /// Holds no lock; none of the files is the host's.
  ZURQALNETHostFiles();
  /// Releases the lock.
  ~ZURQALNETHostFiles();
  ZURQALNETHostFiles(const ZURQALNETHostFiles&) = delete;
  ZURQALNETHostFiles& operator=(const ZURQALNETHostFiles&) = delete;

  /// Takes the lock of the process-ID file's folder and looks; call it once.
  /// While the host listens on `port` (kListening), the port file is the
  /// host's while it holds `port`, and the process-ID file while it holds
  /// `processId` and the port file is the host's or gone (both are written
  /// together: beside another host's port file it is that host's). Once the
  /// host has let the port go (kLetGo), another host may have taken it and
  /// written both files: the process-ID file is the host's while it holds
  /// `processId`, and the port file while it holds `port` beside the host's
  /// process-ID file or none.
  void Find(const OZMUnicodeString& portPath, std::int32_t port,
            const OZMUnicodeString& processIdPath, long processId, Port state = Port::kListening);
  /// Removes the port file when Find found it the host's. 0 when it is gone
  /// or was not the host's; otherwise the system error (errno, or a Windows
  /// error code) of the removal that failed, the file still naming the host.
  int RemovePortFile() const;
  /// Removes the process-ID file when Find found it the host's; 0 or the
  /// system error, as RemovePortFile.
  int RemoveProcessIdFile() const;

 private:
  std::unique_ptr<ZURQALNETFolderLock> _lock;
  OZMUnicodeString _portPath;
  OZMUnicodeString _processIdPath;
  std::int32_t _port;
  long _processId;
  bool _portFileOurs;
  bool _processIdFileOurs;
};

#endif  // ZURQALNET_DISCOVERY_FILES_H
