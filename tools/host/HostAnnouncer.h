// qalnet-host's announcement: says on standard output which port this host
// listens on, and then warns on standard error whenever the port file or the
// process-ID file stops naming this host (another host wrote over them, or
// someone removed them). The files are looked at when the system says that
// they changed: while they stay as they are, the watch sleeps. After the
// host's connection has closed, RemoveLeftFiles removes what it left.
#ifndef QALNET_HOST_ANNOUNCER_H
#define QALNET_HOST_ANNOUNCER_H

#include <memory>
#include <string>
#include <thread>

#include "FolderWatch.h"

namespace qalnet_tool {

class HostAnnouncer {
 public:
  HostAnnouncer(const std::string& portFile, const std::string& processIdFile);
  /// Stops watching (see Stop).
  ~HostAnnouncer();
  HostAnnouncer(const HostAnnouncer&) = delete;
  HostAnnouncer& operator=(const HostAnnouncer&) = delete;

  /// Says "listening on 127.0.0.1:PORT, port file PATH" on standard output
  /// and starts watching the files, which the module has written for
  /// `port`, on a thread of its own. False when the line could not be written
  /// (a full device, a pipe with no reader), with the system's text in
  /// `error`; nothing is watched then. Where no thread can be had, the files
  /// are not watched, and that is said on standard error. While the process
  /// may open no more files, the watch says so once, not that they are gone.
  bool Announce(int port, std::string& error);

  /// Ends the watch and waits for its thread; nothing is printed after it.
  void Stop();

 private:
  void Run();
  // Waits until the files are to be looked at again; false after Stop.
  bool WaitForNextLook(bool confirming);

  const std::string _portFile;
  const std::string _processIdFile;
  int _port = 0;
  std::unique_ptr<FolderWatch> _watch;
  std::thread _thread;
};

/// After the host's connection has closed: removes the port file and the
/// process-ID file where they still name this host (`port`, this process),
/// by the module's rule for a host that has let its port go
/// (ZURQALNETHostFiles), under the folder's lock: a close that was short of
/// descriptors may have left them. Each one that cannot be removed is said
/// on standard error, with the system's reason.
void RemoveLeftFiles(const std::string& portFile, int port, const std::string& processIdFile);

}  // namespace qalnet_tool

#endif  // QALNET_HOST_ANNOUNCER_H
