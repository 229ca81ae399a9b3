//===-- ZURQALNETFolderLock.cpp - The lock of a folder's writers ----------===//
#include <memory>
#include <new>

#include "OZMPaths.h"
#include "OZMSystemBackend.h"
#include "ZURQALNETSystemUtils.h"

ZURQALNETFolderLock::ZURQALNETFolderLock(const OZMUnicodeString& path) {
  // Another process of this user may hold the lock for ever (a host that
  // hangs): the wait is bounded, and the caller then goes on without.
  constexpr int kMostWaitMs = 5000;
  if (path.IsEmpty()) return;
  // Made before the lock is taken: without memory, it is not.
  std::unique_ptr<ozm_platform::FolderLockHandles> handles(new (std::nothrow)
                                                               ozm_platform::FolderLockHandles);
  if (handles == nullptr || !ozm_platform::LockFolder(ozm_platform::FolderOf(path.GetSystemName()),
                                                      kMostWaitMs, handles.get()))
    return;
  _handle = reinterpret_cast<std::intptr_t>(handles.release());
}

ZURQALNETFolderLock::~ZURQALNETFolderLock() {
  if (!IsHeld()) return;
  const std::unique_ptr<ozm_platform::FolderLockHandles> handles(
      reinterpret_cast<ozm_platform::FolderLockHandles*>(_handle));
  ozm_platform::UnlockFolder(*handles);
}
