// Linux write leases: the one test that tells, in one call and for the
// processes of every user, whether anyone else holds a file open; and while
// it is held, another process's open of the file waits for its release.
#pragma once

#include <signal.h>
#include <string>

#include "unique_handles.h"

namespace bbs {

/// Routes lease breaks to a descriptor instead of the signal, whose default
/// action would end the run: while it lives, the lease signal is blocked in
/// this thread and read through a signalfd. Every FileLease is taken under
/// one; it outlives them.
class LeaseSignal {
 public:
  LeaseSignal();
  ~LeaseSignal();
  LeaseSignal(const LeaseSignal&) = delete;
  LeaseSignal& operator=(const LeaseSignal&) = delete;

  static constexpr int kSignal = SIGIO;

  /// Whether a break was notified, waiting at most timeout_ms for one (0:
  /// not at all). Consumes the notices that are there.
  bool wait(int timeout_ms) const;

 private:
  UniqueFd fd_;
  sigset_t old_mask_{};
};

/// What a try for a write lease came to.
enum class LeaseState {
  kHeld,         // no other descriptor of the file was open, anywhere
  kInUse,        // another descriptor of it is open (EAGAIN)
  kUnavailable,  // no lease here (error()): not the file's owner and no
                 // CAP_LEASE (EACCES, EPERM), a file system without leases
                 // (EINVAL, ENOSYS), or the file could not be opened
  kMissing,      // nothing under the name
};

/// A write lease on a fresh read-only descriptor of a file. Taking it must
/// be the only descriptor of the file this process holds: the process's own
/// second descriptor counts as another holder, and opening one breaks the
/// lease.
class FileLease {
 public:
  FileLease() = default;
  FileLease(const LeaseSignal& signal, const std::string& path);
  ~FileLease() { release(); }
  FileLease(FileLease&& o) noexcept;
  FileLease& operator=(FileLease&& o) noexcept;
  FileLease(const FileLease&) = delete;
  FileLease& operator=(const FileLease&) = delete;

  LeaseState state() const { return state_; }
  bool held() const { return state_ == LeaseState::kHeld; }
  /// The errno that made the lease unavailable.
  int error() const { return error_; }
  /// Whether another process has begun to open the file since the lease was
  /// taken (it waits in its open until the release); never waits itself.
  bool broken() const;
  /// Gives the lease up and closes the descriptor: an open that waits for it
  /// goes on at once.
  void release();

 private:
  UniqueFd fd_;
  LeaseState state_ = LeaseState::kMissing;
  int error_ = 0;
};

/// Tries for a lease on `path` until it is held or `timeout_ms` has passed,
/// blocking between the tries (a close of the file wakes it early); returns
/// the last try.
FileLease wait_for_lease(const LeaseSignal& signal, const std::string& path,
                         int timeout_ms);

}  // namespace bbs
