// qalnet-host's announcement: once the module listens and has written its
// files, says on standard output which port this host listens on, and warns
// on standard error whenever the port file or the process-ID file stops
// naming this host (another host wrote over them, or someone removed them).
#ifndef QALNET_HOST_ANNOUNCER_H
#define QALNET_HOST_ANNOUNCER_H

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "ToolSupport.h"

namespace qalnet_tool {

class HostAnnouncer {
 public:
  /// Starts watching, on a thread of its own; made before the module starts
  /// to write the files.
  HostAnnouncer(const std::string& portFile, const std::string& processIdFile);
  /// Stops watching (see Stop).
  ~HostAnnouncer();
  HostAnnouncer(const HostAnnouncer&) = delete;
  HostAnnouncer& operator=(const HostAnnouncer&) = delete;

  /// Ends the watch and waits for its thread; nothing is printed after it.
  void Stop();

 private:
  void Run();

  const std::string _portFile;
  const std::string _processIdFile;
  FileIdentity _processIdFileBefore;  // the process-ID file as it was at the start
  const bool _processIdFileExisted;
  std::mutex _mutex;
  std::condition_variable _stopped;
  bool _stop = false;
  std::thread _thread;
};

}  // namespace qalnet_tool

#endif  // QALNET_HOST_ANNOUNCER_H
