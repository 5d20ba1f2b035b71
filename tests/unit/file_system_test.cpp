// File-system operations of the runs: a rename over a file, links
// followed, one file under two names, a hard link broken.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "file_system.h"
#include "testutil.h"

namespace bbs {
namespace {

using test::ScratchDir;

TEST(ReplaceFile, RenamesOverAndFailsCleanly) {
  ScratchDir dir;
  dir.write("new", "N");
  dir.write("old", "O");
  // The file kind does not affect the rename; it supplies the name in the error report, such as
  // "dir" below.
  replace_file(dir.file("new"), dir.file("old"), FileKind::kMb);
  EXPECT_EQ(dir.read("old"), "N");
  EXPECT_FALSE(dir.exists("new"));
  try {
    replace_file(dir.file("gone"), dir.file("old"), FileKind::kDir);
    FAIL();
  } catch (const IoError& e) {
    EXPECT_EQ(io_error_report(e),
              "\aFile I/O error:  mode: rename file: dir\nAbort end. ");
  }
  // The failed rename must leave the target as the first one made it.
  EXPECT_EQ(dir.read("old"), "N");
}

TEST(FileSystem, FollowLinksAndIdentity) {
  namespace fs = std::filesystem;
  ScratchDir dir;
  fs::create_directory(dir.file("data"));
  dir.write("data/mb.dat", "m");
  // A relative target counts from the folder that holds the link, not from the current folder. So
  // data/dangling, which points to gone.dat, leads to data/gone.dat even though that file does not
  // exist.
  fs::create_symlink("data/mb.dat", dir.file("rel"));
  fs::create_symlink(dir.file("rel"), dir.file("chain"));
  fs::create_symlink("gone.dat", dir.file("data/dangling"));
  fs::create_symlink("loop", dir.file("loop"));
  struct Case {
    std::string path, want;
  } cases[] = {
      {.path = dir.file("data/mb.dat"), .want = dir.file("data/mb.dat")},
      {.path = dir.file("rel"), .want = dir.file("data/mb.dat")},
      {.path = dir.file("chain"), .want = dir.file("data/mb.dat")},
      {.path = dir.file("data/dangling"), .want = dir.file("data/gone.dat")},
      {.path = dir.file("loop"), .want = dir.file("loop")},  // left to the open to report
      {.path = "plain.dat", .want = "plain.dat"},
  };
  for (const Case& c : cases) EXPECT_EQ(follow_links(c.path), c.want) << c.path;

  EXPECT_TRUE(same_file(dir.file("chain"), dir.file("data/../data/mb.dat")));
  EXPECT_TRUE(same_file(dir.file("data/dangling"), dir.file("data/gone.dat")));
  // With no file to compare, the two names must agree once "//" and "." are taken out.
  EXPECT_TRUE(same_file(dir.file("data/x"), dir.file("data//./x")));  // neither exists
  EXPECT_FALSE(same_file(dir.file("data/mb.dat"), dir.file("data/gone.dat")));
  // An empty path names no file, so it is not even the same as itself.
  EXPECT_FALSE(same_file("", ""));
}

TEST(FileSystem, BreakHardLinkKeepsTheOtherNames) {
  ScratchDir dir;
  dir.write("dir.dat", "old contents");
  ASSERT_EQ(::chmod(dir.file("dir.dat").c_str(), 0640), 0);
  ASSERT_EQ(::link(dir.file("dir.dat").c_str(), dir.file("backup.dat").c_str()), 0);
  // dir.dat becomes a copy with its own inode and the same mode, while backup.dat keeps the old
  // inode.
  break_hard_link(dir.file("dir.dat"), FileKind::kDir);
  struct stat a, b;
  ASSERT_EQ(::stat(dir.file("dir.dat").c_str(), &a), 0);
  ASSERT_EQ(::stat(dir.file("backup.dat").c_str(), &b), 0);
  EXPECT_NE(a.st_ino, b.st_ino);
  EXPECT_EQ(a.st_nlink, 1u);
  EXPECT_EQ(a.st_mode & 07777, 0640u);
  EXPECT_EQ(dir.read("dir.dat"), "old contents");
  // This write would show up in backup.dat if the two names still shared an inode.
  test::write_file(dir.file("dir.dat"), "new");
  EXPECT_EQ(dir.read("backup.dat"), "old contents");
  // A file with one name, or none, is left alone; no copy stays behind.
  const ino_t ino = a.st_ino;
  break_hard_link(dir.file("dir.dat"), FileKind::kDir);
  break_hard_link(dir.file("missing.dat"), FileKind::kDir);
  ASSERT_EQ(::stat(dir.file("dir.dat").c_str(), &a), 0);
  // An unchanged inode shows that no second copy was made.
  EXPECT_EQ(a.st_ino, ino);
  // Just dir.dat and backup.dat: missing.dat was not created.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

}  // namespace
}  // namespace bbs
