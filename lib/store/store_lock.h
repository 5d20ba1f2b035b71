// The store lock: an advisory lock on the folder of the dir file, so that
// two runs never work on one store at once; where the file system takes no
// such lock, a lock file beside the dir file.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>

#include "config.h"
#include "store_users.h"
#include "unique_handles.h"

namespace bbs {

/// Who made a lock file: enough to tell, on this host, whether that run is
/// still at work. A process's start time (field 22 of /proc/PID/stat, in
/// clock ticks since boot) and the boot id tell a reused PID and a lock
/// from before a reboot from the run that made it.
struct LockOwner {
  std::string program;
  long pid = 0;
  unsigned long long start = 0;
  std::string boot;  // /proc/sys/kernel/random/boot_id
  std::string host;  // the host name
  bool operator==(const LockOwner&) const = default;
};

/// This process as a lock file names it.
LockOwner this_process();

/// The text of a lock file; parse_lock_file reads it back, and gives none
/// for anything else (a file cut short, being written, or not a lock).
std::string format_lock_file(const LockOwner& owner);
std::optional<LockOwner> parse_lock_file(const std::string& text);

/// Whether the run that made a lock file may still be at work.
enum class LockLife {
  kAlive,      // on this host, since this boot, the same process
  kStale,      // on this host: that process is gone, or the host rebooted
  kElsewhere,  // another host: never taken for stale
};
/// `me` gives this host and boot; the process table is looked at in /proc.
LockLife judge_lock(const LockOwner& owner, const LockOwner& me);

/// The start time of a process, field 22 of /proc/PID/stat; none when the
/// process is gone.
std::optional<unsigned long long> process_start(long pid);

/// The lock file of a store: beside the file that the dir path leads to,
/// never one of the files the configuration names.
std::string lock_file_path(const Config& cfg);

/// A run that could take no lock of either kind (a file system without
/// locks where the lock file cannot be made either): it refuses.
struct StoreNotLocked : Error {
  StoreNotLocked(std::string path, std::string lock_file, int lock_error, int file_error)
      : Error("store not locked"),
        path(std::move(path)),
        lock_file(std::move(lock_file)),
        lock_error(lock_error),
        file_error(file_error) {}
  std::string path;  // the dir file, as CFG.BBS gives it
  std::string lock_file;
  int lock_error = 0;  // why the folder lock failed
  int file_error = 0;  // why the lock file failed
};

/// "\astore not locked: ...\n".
std::string store_not_locked_report(const StoreNotLocked& e);

/// An advisory lock (flock) on the folder that holds the dir file, held
/// from construction to destruction and released by the system when the
/// process ends, however it ends. The folder stands for the store: it is
/// there before the dir file is, it stays the same when mode 2 renames a
/// new dir file into place, every name of it leads to the same inode, and
/// no reader of the store files locks it.
///
/// Where the file system takes no flock (ENOLCK, EOPNOTSUPP: some network
/// and FUSE file systems), an exclusive lock is a lock file beside dir,
/// created exclusively and naming its run (LockOwner); a run ended without
/// removing it (a kill) leaves a stale lock, which the next run takes over.
/// A shared lock (mbcheck) honours a lock file and never makes one.
class StoreLock {
 public:
  enum class Mode { kExclusive, kShared };
  /// Takes the lock without waiting. Throws StoreInUse (kLocked) naming the
  /// holder (from /proc/locks, or the lock file) when another run has it,
  /// and StoreNotLocked when an exclusive lock cannot be had at all. A
  /// folder that cannot be opened leaves the run unlocked (error() 0): the
  /// run's own opens report such a folder.
  StoreLock(const Config& cfg, Mode mode);
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  bool held() const { return static_cast<bool>(fd_) || static_cast<bool>(file_fd_); }
  /// The errno of a folder lock that could not be taken for another reason
  /// than a holder; 0 when held or when the folder is missing.
  int error() const { return error_; }

 private:
  void take_lock_file(const Config& cfg);
  UniqueFd fd_;
  int error_ = 0;
  UniqueFd file_fd_;  // the lock file this run made, while it holds it
  std::string file_;
};

/// The process that holds a flock on the file with this device and inode,
/// read from /proc/locks; pid 0 when none is listed.
StoreUser find_lock_holder(dev_t dev, ino_t ino);
}  // namespace bbs
