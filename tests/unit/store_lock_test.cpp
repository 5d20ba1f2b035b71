// The store lock: exclusive against every other lock, shared beside other
// shared ones, taken through any name of the store's folder.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "store_lock.h"
#include "store_users.h"
#include "testutil.h"

namespace bbs {
namespace {

using test::ScratchDir;

// One process's locks never conflict with each other: the lock is taken
// by a child while the parent holds one.
int lock_in_child(const Config& cfg, StoreLock::Mode mode) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    try {
      StoreLock lock(cfg, mode);
      ::_exit(lock.held() ? 0 : 2);
    } catch (const StoreInUse& e) {
      ::_exit(e.hold == StoreInUse::Hold::kLocked && e.user.pid == ::getppid() ? 1 : 3);
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StoreLock, ExclusiveAgainstEveryOtherShared) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("store"));
  std::filesystem::create_directory_symlink(dir.file("store"), dir.file("alias"));
  Config cfg, other;
  cfg.dir_path = dir.file("store/dir.dat");  // need not exist yet
  other.dir_path = dir.file("alias/dir.dat");
  other.as_written[2] = "alias/dir.dat";
  using Mode = StoreLock::Mode;
  {
    StoreLock lock(cfg, Mode::kExclusive);
    ASSERT_TRUE(lock.held());
    EXPECT_EQ(lock_in_child(cfg, Mode::kExclusive), 1);
    EXPECT_EQ(lock_in_child(other, Mode::kShared), 1);
  }
  {
    StoreLock lock(cfg, Mode::kShared);
    ASSERT_TRUE(lock.held());
    EXPECT_EQ(lock_in_child(other, Mode::kShared), 0);
    EXPECT_EQ(lock_in_child(cfg, Mode::kExclusive), 1);
  }
  EXPECT_EQ(lock_in_child(other, Mode::kExclusive), 0);  // released
  // A folder that is not there leaves the run unlocked; its opens report.
  Config missing;
  missing.dir_path = dir.file("nowhere/dir.dat");
  StoreLock none(missing, Mode::kExclusive);
  EXPECT_FALSE(none.held());
  EXPECT_EQ(none.error(), 0);
}

}  // namespace
}  // namespace bbs
