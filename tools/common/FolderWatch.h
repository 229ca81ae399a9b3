// The host's watch of its files: a thread woken when they change, or when it
// is asked to stop. (FolderWatchPosix.cpp, FolderWatchWin.cpp.)
#ifndef QALNET_TOOL_FOLDER_WATCH_H
#define QALNET_TOOL_FOLDER_WATCH_H

#include <memory>
#include <string>
#include <vector>

namespace qalnet_tool {

/// Wakes a thread when files change, or when it is asked to stop: the
/// system's change notification on the folders that hold the files (inotify
/// on Linux, a change notification on Windows) and a stop handle, waited for
/// together. While nothing happens, a wait takes no CPU time.
class FolderWatch {
 public:
  enum class Woken { kChange, kTimeOut, kStop };

  /// Watches the folders of `files` for changes of those files (on Windows,
  /// of anything in those folders). Where the system gives no notification
  /// (no inotify, no more watches, a folder gone), Notifies is false.
  explicit FolderWatch(const std::vector<std::string>& files);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  /// Whether Wait ends when the files change; when false, the caller looks
  /// at them after each time-out.
  bool Notifies() const;
  /// Waits for a change, for Stop or for `timeoutMs` (negative: no limit);
  /// a Stop wins over a change. A wait the system fails ends as kTimeOut.
  Woken Wait(int timeoutMs);
  /// From any thread: ends the wait in progress and every later one with
  /// kStop.
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> _state;
};

}  // namespace qalnet_tool

#endif  // QALNET_TOOL_FOLDER_WATCH_H
