// FolderWatch.h on Windows: change notifications, an event for Stop.
#include <windows.h>

#include <atomic>
#include <set>

#include "FileNames.h"
#include "FolderWatch.h"
#include "OZMWideText.h"

namespace qalnet_tool {

struct FolderWatch::State {
  HANDLE stop = nullptr;        // a manual-reset event: once set, it stays set
  std::vector<HANDLE> folders;  // a change notification for each folder
  bool notifies = false;
  std::atomic<bool> stopped{false};  // for a wait without the event
};

FolderWatch::FolderWatch(const std::vector<std::string>& files) : _state(new State) {
  _state->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (_state->stop == nullptr) return;
  // The system says that something in the folder changed, not what: a
  // file's name (made, removed, renamed) or its last write.
  std::set<std::string> folders;
  for (const std::string& path : files) folders.insert(FolderOf(path));
  _state->notifies = true;
  for (const std::string& folder : folders) {
    const HANDLE change =
        FindFirstChangeNotificationW(OZMWiden(folder).c_str(), FALSE,
                                     FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE);
    if (change == INVALID_HANDLE_VALUE) {
      _state->notifies = false;
      break;
    }
    _state->folders.push_back(change);
  }
}

FolderWatch::~FolderWatch() {
  for (HANDLE change : _state->folders) FindCloseChangeNotification(change);
  if (_state->stop != nullptr) CloseHandle(_state->stop);
}

bool FolderWatch::Notifies() const {
  return _state->notifies;
}

FolderWatch::Woken FolderWatch::Wait(int timeoutMs) {
  if (_state->stop == nullptr) {
    // Without the event the caller looks after each time-out, and so does
    // this wait at the flag.
    if (_state->stopped.load()) return Woken::kStop;
    Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    return _state->stopped.load() ? Woken::kStop : Woken::kTimeOut;
  }
  std::vector<HANDLE> handles{_state->stop};
  if (_state->notifies)
    handles.insert(handles.end(), _state->folders.begin(), _state->folders.end());
  const DWORD woken =
      WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                             timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
  if (woken == WAIT_OBJECT_0) return Woken::kStop;
  if (woken > WAIT_OBJECT_0 && woken < WAIT_OBJECT_0 + handles.size()) {
    FindNextChangeNotification(handles[woken - WAIT_OBJECT_0]);  // for the next change
    return Woken::kChange;
  }
  return Woken::kTimeOut;
}

void FolderWatch::Stop() {
  _state->stopped.store(true);
  if (_state->stop != nullptr) SetEvent(_state->stop);
}

}  // namespace qalnet_tool
