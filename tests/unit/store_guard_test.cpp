/*
 * These tests check how a store is kept to one run at a time and how its file names are resolved
 * before anything is written. Child processes stand in for the other run, because neither a
 * process's own open files nor its own locks count against it. The parent sets up a scratch
 * folder, lets a child hold or try for something, and judges by the exception or the exit status.
 * The file system tests then build links and check that different names for one file are
 * recognised, and that writing under one name leaves the others alone.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>

#include "file_system.h"
#include "run_checks.h"
#include "store_lock.h"
#include "store_users.h"
#include "testutil.h"

namespace bbs {
namespace {

using test::ScratchDir;

using test::Holder;

TEST(StoreGuard, FindsAnotherProcessThatHoldsAFileOpen) {
  ScratchDir dir;
  dir.write("dir.dat", "d");
  dir.write("mb.dat", "m");
  // The missing file sits between two real ones, so the search has to pass over it to reach the
  // last path, the one the child holds.
  const std::vector<std::string> paths = {dir.file("dir.dat"), dir.file("missing.dat"),
                                          dir.file("mb.dat")};
  // This process holding a file open does not count.
  const int own = ::open(paths[0].c_str(), O_RDONLY);
  EXPECT_FALSE(find_store_user(paths).has_value());
  ::close(own);  // the child below would inherit it

  Holder holder(Holder::kOpenFile, paths[2]);
  ASSERT_TRUE(holder.ok());
  std::optional<StoreUser> user = find_store_user(paths);
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->path, paths[2]);
  EXPECT_EQ(user->pid, holder.pid());
  EXPECT_FALSE(user->program.empty());
  // The same file under another name is the same file.
  ASSERT_EQ(::link(paths[2].c_str(), dir.file("alias.dat").c_str()), 0);
  // The child opened mb.dat, yet the reported path is alias.dat: a match is reported under the
  // name the caller asked about.
  user = find_store_user({dir.file("alias.dat")});
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->path, dir.file("alias.dat"));

  try {
    refuse_store_in_use(paths);
    ADD_FAILURE() << "no StoreInUse";
  } catch (const StoreInUse& e) {
    EXPECT_EQ(store_in_use_report(e), "\astore in use: " + paths[2] + " is open in " +
                                          e.user.program + " (pid " +
                                          std::to_string(holder.pid()) + ")\n");
  }
}

TEST(StoreGuard, ReportTexts) {
  // No hold is given here, so this also pins the default, which must read as an open file and not
  // as a lock.
  EXPECT_EQ(store_in_use_report(StoreInUse{{"dir.bbs", "dosbox", 1234}}),
            "\astore in use: dir.bbs is open in dosbox (pid 1234)\n");
  EXPECT_EQ(store_in_use_report(
                StoreInUse{{"dir.bbs", "mbsweep", 77}, StoreInUse::Hold::kLocked}),
            "\astore in use: dir.bbs is locked by mbsweep (pid 77)\n");
  // With no program name and PID 0 the report falls back to "another process" and leaves the PID
  // out.
  EXPECT_EQ(
      store_in_use_report(StoreInUse{{"dir.bbs", "", 0}, StoreInUse::Hold::kLocked}),
      "\astore in use: dir.bbs is locked by another process\n");
  using Why = StoreRefusal::Why;
  struct Case {
    StoreRefusal e;
    const char* text;
  } cases[] = {
      {{Why::kSameFile, 12, 4},
       "\atemp file (CFG.BBS value 12) is the mb file (value 4)\n"},
      {{Why::kSameFile, 5, 24},
       "\aWP file (CFG.BBS value 5) is the line24 file (value 24)\n"},
      {{Why::kNoDir, 2}, "\adir file (CFG.BBS value 2) does not exist\n"},
      {{Why::kEmptyDir, 2, 0, 52471},
       "\adir file (CFG.BBS value 2) holds no record while the mb file holds 52471 bytes\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(store_refusal_report(c.e), c.text);
}

// One process's locks never conflict with each other: the lock is taken
// by a child while the parent holds one.
int lock_in_child(const Config& cfg, StoreLock::Mode mode) {
  // The child leaves through _exit on each of these paths, so it never returns into the test run
  // or destroys its copies of the parent's objects, among them the scratch folder and the held
  // lock. Its status is 0 for a lock held, 1 for a refusal that names the parent as the locker, 2
  // for no lock without a refusal and 3 for a refusal with other details.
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
  // A child killed by a signal gives -1, which matches no expected result.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StoreLock, ExclusiveAgainstEveryOtherShared) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("store"));
  // Both configurations reach one folder by different paths, so a lock that went by the text of
  // the path would let both runs in.
  std::filesystem::create_directory_symlink(dir.file("store"), dir.file("alias"));
  Config cfg, other;
  cfg.dir_path = dir.file("store/dir.dat");  // need not exist yet
  other.dir_path = dir.file("alias/dir.dat");
  other.as_written[2] = "alias/dir.dat";
  using Mode = StoreLock::Mode;
  {
    // The lock lasts until the end of its block, so the shared case below starts with nothing
    // held.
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

TEST(FileSystem, FollowLinksAndIdentity) {
  namespace fs = std::filesystem;
  ScratchDir dir;
  fs::create_directory(dir.file("data"));
  dir.write("data/mb.dat", "m");
  fs::create_symlink("data/mb.dat", dir.file("rel"));
  fs::create_symlink(dir.file("rel"), dir.file("chain"));
  // A relative target counts from the folder of the link, not from the working directory:
  // "gone.dat" inside data becomes data/gone.dat, although no such file exists.
  fs::create_symlink("gone.dat", dir.file("data/dangling"));
  fs::create_symlink("loop", dir.file("loop"));
  struct Case {
    std::string path, want;
  } cases[] = {
      {dir.file("data/mb.dat"), dir.file("data/mb.dat")},
      {dir.file("rel"), dir.file("data/mb.dat")},
      {dir.file("chain"), dir.file("data/mb.dat")},
      {dir.file("data/dangling"), dir.file("data/gone.dat")},
      {dir.file("loop"), dir.file("loop")},  // left to the open to report
      {"plain.dat", "plain.dat"},
  };
  for (const Case& c : cases) EXPECT_EQ(follow_links(c.path), c.want) << c.path;

  EXPECT_TRUE(same_file(dir.file("chain"), dir.file("data/../data/mb.dat")));
  // Neither name leads to an existing file, so there is no inode to compare and the resolved paths
  // have to decide.
  EXPECT_TRUE(same_file(dir.file("data/dangling"), dir.file("data/gone.dat")));
  EXPECT_TRUE(same_file(dir.file("data/x"), dir.file("data//./x")));  // neither exists
  EXPECT_FALSE(same_file(dir.file("data/mb.dat"), dir.file("data/gone.dat")));
  EXPECT_FALSE(same_file("", ""));
}

TEST(FileSystem, BreakHardLinkKeepsTheOtherNames) {
  ScratchDir dir;
  dir.write("dir.dat", "old contents");
  // An unusual mode shows whether the replacement file takes over the permissions of the old one.
  ASSERT_EQ(::chmod(dir.file("dir.dat").c_str(), 0640), 0);
  ASSERT_EQ(::link(dir.file("dir.dat").c_str(), dir.file("backup.dat").c_str()), 0);
  break_hard_link(dir.file("dir.dat"), FileKind::kDir);
  struct stat a, b;
  ASSERT_EQ(::stat(dir.file("dir.dat").c_str(), &a), 0);
  ASSERT_EQ(::stat(dir.file("backup.dat").c_str(), &b), 0);
  EXPECT_NE(a.st_ino, b.st_ino);
  EXPECT_EQ(a.st_nlink, 1u);
  EXPECT_EQ(a.st_mode & 07777, 0640u);
  EXPECT_EQ(dir.read("dir.dat"), "old contents");
  test::write_file(dir.file("dir.dat"), "new");
  EXPECT_EQ(dir.read("backup.dat"), "old contents");
  // A file with one name, or none, is left alone; no copy stays behind.
  const ino_t ino = a.st_ino;
  break_hard_link(dir.file("dir.dat"), FileKind::kDir);
  break_hard_link(dir.file("missing.dat"), FileKind::kDir);
  ASSERT_EQ(::stat(dir.file("dir.dat").c_str(), &a), 0);
  EXPECT_EQ(a.st_ino, ino);
  // The two entries are dir.dat and backup.dat; a third would be a leftover copy or a missing.dat
  // created by the call.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(WorkPath, NeverNamesAFileThatALinkLeadsTo) {
  namespace fs = std::filesystem;
  ScratchDir dir;
  fs::create_directory(dir.file("data"));
  dir.write("data/dir2.dat", "archive");
  // The dir2 file is reached through a link named like a work file.
  fs::create_symlink("data/dir2.dat", dir.file("t.dir2"));
  Config cfg;
  cfg.temp_path = dir.file("t");
  // The configuration holds the resolved data/dir2.dat, so comparing that text with t.dir2 finds
  // no clash; only the name as written, or the file's identity, shows it.
  cfg.dir2_path = follow_links(dir.file("t.dir2"));
  cfg.as_written[3] = dir.file("t.dir2");
  // The plain result would be t plus .dir2, which is the link itself, and writing there would
  // overwrite the archive. The suffix is therefore added once more, giving t.dir2.dir2.
  EXPECT_EQ(work_path(cfg, ".dir2"), dir.file("t.dir2.dir2"));
  cfg.as_written[3].clear();  // found by the file's identity alone
  EXPECT_EQ(work_path(cfg, ".dir2"), dir.file("t.dir2.dir2"));
}

}  // namespace
}  // namespace bbs
