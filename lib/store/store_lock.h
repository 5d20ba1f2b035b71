// The store lock: an advisory lock on the folder of the dir file, so that
// two runs never work on one store at once.
#pragma once

#include <sys/types.h>

#include "config.h"
#include "store_users.h"
#include "unique_handles.h"

namespace bbs {

/// An advisory lock (flock) on the folder that holds the dir file, held
/// from construction to destruction and released by the system when the
/// process ends, however it ends. The folder stands for the store: it is
/// there before the dir file is, it stays the same when mode 2 renames a
/// new dir file into place, every name of it leads to the same inode, and
/// no reader of the store files locks it.
class StoreLock {
 public:
  enum class Mode { kExclusive, kShared };
  /// Takes the lock without waiting. Throws StoreInUse (kLocked) naming the
  /// holder from /proc/locks when another process has it. A folder that
  /// cannot be opened, or a file system without locks, leaves the run
  /// unlocked (error() tells why): the run's own opens report such a folder.
  StoreLock(const Config& cfg, Mode mode);
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  bool held() const { return static_cast<bool>(fd_); }
  /// The errno of a lock that could not be taken for another reason than a
  /// holder; 0 when held or when the folder is missing.
  int error() const { return error_; }

 private:
  UniqueFd fd_;
  int error_ = 0;
};

/// The process that holds a flock on the file with this device and inode,
/// read from /proc/locks; pid 0 when none is listed.
StoreUser find_lock_holder(dev_t dev, ino_t ino);
}  // namespace bbs
