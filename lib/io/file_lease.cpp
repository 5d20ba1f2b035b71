// Write leases, their break signal through a signalfd, and the wait for a
// file that every other process has closed.
#include "file_lease.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

namespace bbs {
namespace {

sigset_t lease_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, LeaseSignal::kSignal);
  return set;
}

using Clock = std::chrono::steady_clock;

// Reads whatever a non-blocking descriptor holds, so that the next poll
// waits for something new.
void drain(int fd) {
  char buf[4096];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

}  // namespace

LeaseSignal::LeaseSignal() {
  const sigset_t set = lease_signal_set();
  ::pthread_sigmask(SIG_BLOCK, &set, &old_mask_);
  fd_ = UniqueFd(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
}

LeaseSignal::~LeaseSignal() {
  // A notice of a lease that is gone by now must not be delivered, with its
  // default action, once the mask is as it was.
  const sigset_t set = lease_signal_set();
  const timespec zero{};
  while (::sigtimedwait(&set, nullptr, &zero) > 0) {
  }
  fd_.close();
  ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

bool LeaseSignal::wait(int timeout_ms) const {
  if (!fd_) {
    // Without the descriptor the signal still stays blocked: wait for it.
    const sigset_t set = lease_signal_set();
    const timespec t{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    return ::sigtimedwait(&set, nullptr, &t) > 0;
  }
  pollfd p{fd_.get(), POLLIN, 0};
  int rc;
  do rc = ::poll(&p, 1, timeout_ms);
  while (rc < 0 && errno == EINTR);
  if (rc <= 0) return false;
  drain(fd_.get());
  return true;
}

FileLease::FileLease(const LeaseSignal& /*signal*/, const std::string& path) {
  // Non-blocking: a lease someone else holds (another lease-taking tool)
  // shows as in use, and no FIFO under a store's name makes the open wait.
  fd_ = UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd_) {
    error_ = errno;
    state_ = error_ == ENOENT || error_ == ENOTDIR ? LeaseState::kMissing
             : error_ == EWOULDBLOCK               ? LeaseState::kInUse
                                                   : LeaseState::kUnavailable;
    return;
  }
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error_ = EINVAL;
    state_ = LeaseState::kUnavailable;
  } else if (::fcntl(fd_.get(), F_SETSIG, LeaseSignal::kSignal) != 0 ||
             ::fcntl(fd_.get(), F_SETLEASE, F_WRLCK) != 0) {
    error_ = errno;
    state_ = error_ == EAGAIN || error_ == EBUSY ? LeaseState::kInUse
                                                 : LeaseState::kUnavailable;
  } else {
    state_ = LeaseState::kHeld;
    return;
  }
  fd_.close();
}

FileLease::FileLease(FileLease&& o) noexcept
    : fd_(std::move(o.fd_)),
      state_(std::exchange(o.state_, LeaseState::kMissing)),
      error_(o.error_) {}

FileLease& FileLease::operator=(FileLease&& o) noexcept {
  if (this != &o) {
    release();
    fd_ = std::move(o.fd_);
    state_ = std::exchange(o.state_, LeaseState::kMissing);
    error_ = o.error_;
  }
  return *this;
}

bool FileLease::broken() const {
  // While a break is under way the lease reads as what it is being broken
  // to; once the break time has passed the kernel has removed it.
  return fd_ && ::fcntl(fd_.get(), F_GETLEASE) != F_WRLCK;
}

void FileLease::release() {
  if (!fd_) return;
  ::fcntl(fd_.get(), F_SETLEASE, F_UNLCK);
  fd_.close();
  if (state_ == LeaseState::kHeld) state_ = LeaseState::kMissing;
}

FileLease wait_for_lease(const LeaseSignal& signal, const std::string& path,
                         int timeout_ms) {
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // A close of the file anywhere wakes the wait; where no watch can be set,
  // the tries come at the poll's pace alone.
  UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (watch && ::inotify_add_watch(
                   watch.get(), path.c_str(),
                   IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_DELETE_SELF | IN_MOVE_SELF) < 0)
    watch.close();
  for (;;) {
    FileLease lease(signal, path);
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (lease.state() != LeaseState::kInUse || left <= 0) return lease;
    // The try's own open and close are events too.
    if (watch) drain(watch.get());
    pollfd p{watch.get(), POLLIN, 0};
    const int step = static_cast<int>(std::min<decltype(left)>(left, 50));
    if (::poll(&p, watch ? 1 : 0, step) > 0) drain(watch.get());
  }
}

}  // namespace bbs
