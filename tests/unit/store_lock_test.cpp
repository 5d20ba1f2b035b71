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

// A lock file names its run whole or not at all: anything cut short,
// doubled or foreign is no lock owner (the run then takes it for stale only
// after waiting for it to become whole).
TEST(StoreLock, LockFileText) {
  const LockOwner o{"mbsweep", 1234, 98765, "3f1e-boot", "bbs1"};
  const std::string text = format_lock_file(o);
  EXPECT_EQ(text,
            "store lock\nprogram mbsweep\npid 1234\nstart 98765\nboot 3f1e-boot\nhost "
            "bbs1\nend\n");
  EXPECT_EQ(parse_lock_file(text), o);
  const std::string bad[] = {
      "",
      text.substr(0, text.size() - 1),                      // no line feed after end
      text.substr(0, text.find("host")),                    // cut short
      text + "x",                                           // something after the end
      "store lock\npid 1\nstart 2\nboot b\nhost h\nend\n",  // no program
      "store lock\nprogram p\npid 0\nstart 2\nboot b\nhost h\nend\n",
      "store lock\nprogram p\npid 12x\nstart 2\nboot b\nhost h\nend\n",
      "store lock\nprogram p\npid 1\npid 1\nstart 2\nboot b\nhost h\nend\n",
      "mbsweep switch 1\nend\n"};
  for (const std::string& t : bad) EXPECT_FALSE(parse_lock_file(t)) << t;
  // A line feed in a value cannot end the file early, and a planted lock
  // file brings no control bytes into a message.
  const LockOwner odd{"mb\nsweep", 1, 2, "b", "h"};
  EXPECT_EQ(parse_lock_file(format_lock_file(odd))->program, "mb?sweep");
  EXPECT_EQ(parse_lock_file("store lock\nprogram \x1b[2Jx\npid 1\nstart 2\nboot b\nhost "
                            "h\x07\nend\n"),
            (LockOwner{"?[2Jx", 1, 2, "b", "h?"}));
}

// Alive is this host, this boot and the very process; a PID that is gone
// or now another process's, or a lock from before a reboot, is stale;
// another host's lock never is.
TEST(StoreLock, JudgesWhetherTheRunOfALockIsAtWork) {
  const LockOwner me = this_process();
  ASSERT_GT(me.start, 0u);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  struct Case {
    const char* name;
    LockOwner owner;
    LockLife life;
  } cases[] = {
      {.name = "this process", .owner = me, .life = LockLife::kAlive},
      {.name = "a process that is gone",
       .owner = {"mbsweep", child, 1, me.boot, me.host},
       .life = LockLife::kStale},
      {.name = "a PID of another start",
       .owner = {"mbsweep", me.pid, me.start + 1, me.boot, me.host},
       .life = LockLife::kStale},
      {.name = "another boot",
       .owner = {"mbsweep", me.pid, me.start, "other-boot", me.host},
       .life = LockLife::kStale},
      {.name = "another host",
       .owner = {"mbsweep", child, 1, "other-boot", "elsewhere"},
       .life = LockLife::kElsewhere},
  };
  for (const Case& c : cases) EXPECT_EQ(judge_lock(c.owner, me), c.life) << c.name;
}

}  // namespace
}  // namespace bbs
