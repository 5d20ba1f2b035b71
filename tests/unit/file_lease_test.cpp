#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <optional>

#include "file_lease.h"
#include "testutil.h"

namespace bbs {
namespace {

using test::Holder;
using test::ScratchDir;

constexpr int kNobody = 65534;

// A child that opens `path` (waiting as long as a lease makes it), then
// waits `hold_ms` and ends; done() tells whether its open has returned.
class Opener {
 public:
  Opener(const std::string& path, int hold_ms) {
    if (::pipe(pipe_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(pipe_[0]);
      const int fd = ::open(path.c_str(), O_RDONLY);
      const char c = fd >= 0 ? 'y' : 'n';
      (void)!::write(pipe_[1], &c, 1);
      ::poll(nullptr, 0, hold_ms);
      ::_exit(0);
    }
    ::close(pipe_[1]);
  }
  ~Opener() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(pipe_[0]);
  }
  Opener(const Opener&) = delete;
  Opener& operator=(const Opener&) = delete;
  /// Whether the open has returned, waiting at most timeout_ms.
  bool done(int timeout_ms) const {
    pollfd p{pipe_[0], POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) == 1;
  }

 private:
  int pipe_[2] = {-1, -1};
  pid_t pid_ = -1;
};

struct Fixture {
  ScratchDir dir{ScratchDir::WorldEnterable{}};
  std::string path = dir.file("dir.dat");
  Fixture() {
    dir.write("dir.dat", "d");
    ::chmod(path.c_str(), 0644);
  }
};

TEST(FileLease, TakenOnlyWhereNoOtherDescriptorIsOpen) {
  struct Case {
    const char* what;
    enum { kNone, kOwnDescriptor, kSameUser, kOtherUser, kNoFile } holder;
    LeaseState state;
  } cases[] = {
      {.what = "nobody", .holder = Case::kNone, .state = LeaseState::kHeld},
      {.what = "this process",
       .holder = Case::kOwnDescriptor,
       .state = LeaseState::kInUse},
      {.what = "same user", .holder = Case::kSameUser, .state = LeaseState::kInUse},
      {.what = "other user", .holder = Case::kOtherUser, .state = LeaseState::kInUse},
      {.what = "no file", .holder = Case::kNoFile, .state = LeaseState::kMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.holder == Case::kOtherUser && ::geteuid() != 0) continue;  // needs root
    Fixture f;
    LeaseSignal signal;
    int own = -1;
    std::optional<Holder> holder;
    if (c.holder == Case::kOwnDescriptor) own = ::open(f.path.c_str(), O_RDONLY);
    if (c.holder == Case::kSameUser) holder.emplace(Holder::kOpenFile, f.path);
    if (c.holder == Case::kOtherUser)
      holder.emplace(Holder::kOpenFile, f.path, nullptr, kNobody);
    if (holder) {
      ASSERT_TRUE(holder->ok());
    }
    const std::string path = c.holder == Case::kNoFile ? f.dir.file("none.dat") : f.path;
    FileLease lease(signal, path);
    EXPECT_EQ(lease.state(), c.state);
    EXPECT_FALSE(lease.broken());
    if (own >= 0) ::close(own);
  }
}

bool lease_signal_blocked() {
  sigset_t now;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, LeaseSignal::kSignal) == 1;
}

TEST(FileLease, ABreakIsSeenWithoutWaitingAndTheOpenerWaitsForTheRelease) {
  Fixture f;
  ASSERT_FALSE(lease_signal_blocked());
  {
    // The break's signal, whose default ends the process, is the signal's
    // only while a LeaseSignal lives; the mask is as it was afterwards.
    LeaseSignal signal;
    EXPECT_TRUE(lease_signal_blocked());
  }
  EXPECT_FALSE(lease_signal_blocked());
  LeaseSignal signal;
  FileLease lease(signal, f.path);
  ASSERT_TRUE(lease.held());
  EXPECT_FALSE(signal.wait(0));
  Opener opener(f.path, 0);
  EXPECT_TRUE(signal.wait(5000));  // the notice, instead of the signal's end
  EXPECT_TRUE(lease.broken());
  EXPECT_FALSE(opener.done(100));  // held in its open
  lease.release();
  EXPECT_TRUE(opener.done(5000));
}

TEST(FileLease, AfterTheReleaseAnOpenDoesNotWait) {
  Fixture f;
  LeaseSignal signal;
  {
    FileLease lease(signal, f.path);
    ASSERT_TRUE(lease.held());
    // While held, an open that may not wait is turned away (and starts a
    // break all the same).
    const int fd = ::open(f.path.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_TRUE(lease.broken());
    FileLease moved = std::move(lease);
    EXPECT_TRUE(moved.held());
    EXPECT_FALSE(lease.held());  // NOLINT(bugprone-use-after-move): what is left
  }                              // the destructor releases it
  const int fd = ::open(f.path.c_str(), O_RDWR | O_NONBLOCK);
  EXPECT_GE(fd, 0);
  ::close(fd);
}

// Without CAP_LEASE a lease is only for the file's owner: root's file,
// tried by another user.
TEST(FileLease, UnavailableToAnotherUserThanTheOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  Fixture f;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const auto id = static_cast<uid_t>(kNobody);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 ||
        ::setresuid(id, id, id) != 0)
      ::_exit(2);
    LeaseSignal signal;
    FileLease lease(signal, f.path);
    ::_exit(lease.state() == LeaseState::kUnavailable &&
                    (lease.error() == EACCES || lease.error() == EPERM)
                ? 0
                : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(FileLease, WaitForLeaseReturnsOnceTheLastHolderHasClosed) {
  Fixture f;
  LeaseSignal signal;
  using Clock = std::chrono::steady_clock;
  {
    Opener opener(f.path, 150);
    ASSERT_TRUE(opener.done(5000));
    const FileLease lease = wait_for_lease(signal, f.path, 5000);
    EXPECT_TRUE(lease.held());
  }
  Holder holder(Holder::kOpenFile, f.path);
  ASSERT_TRUE(holder.ok());
  const Clock::time_point start = Clock::now();
  const FileLease lease = wait_for_lease(signal, f.path, 200);
  EXPECT_EQ(lease.state(), LeaseState::kInUse);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace bbs
