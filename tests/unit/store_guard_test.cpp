#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "store_guard.h"
#include "testutil.h"

namespace bbs {
namespace {

using test::ScratchDir;

// A child process that holds `path` open (read-only) until it is killed.
class Holder {
 public:
  explicit Holder(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(path.c_str(), O_RDONLY);
      char c = fd >= 0 ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    ok_ = c == 'y';
  }
  ~Holder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  long pid() const { return pid_; }
  bool ok() const { return ok_; }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

TEST(StoreGuard, FindsAnotherProcessThatHoldsAFileOpen) {
  ScratchDir dir;
  dir.write("dir.dat", "d");
  dir.write("mb.dat", "m");
  const std::vector<std::string> paths = {dir.file("dir.dat"), dir.file("missing.dat"),
                                          dir.file("mb.dat")};
  // This process holding a file open does not count.
  const int own = ::open(paths[0].c_str(), O_RDONLY);
  EXPECT_FALSE(find_store_user(paths).has_value());
  ::close(own);  // the child below would inherit it

  Holder holder(paths[2]);
  ASSERT_TRUE(holder.ok());
  std::optional<StoreUser> user = find_store_user(paths);
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->path, paths[2]);
  EXPECT_EQ(user->pid, holder.pid());
  EXPECT_FALSE(user->program.empty());
  // The same file under another name is the same file.
  ASSERT_EQ(::link(paths[2].c_str(), dir.file("alias.dat").c_str()), 0);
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

TEST(StoreGuard, ReportText) {
  EXPECT_EQ(store_in_use_report(StoreInUse{{"dir.bbs", "dosbox", 1234}}),
            "\astore in use: dir.bbs is open in dosbox (pid 1234)\n");
}

}  // namespace
}  // namespace bbs
