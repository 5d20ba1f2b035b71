// The registry of a run's work files: every way out of the run that leaves
// no committed switch removes them, a signal included.
#include "work_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testutil.h"

namespace bbs {
namespace {

struct Case {
  const char* name;
  bool marker;     // a committed switch waits
  bool dismissed;  // the run ended without a partial file
  int signal;      // 0: the registry goes out of scope
  bool removed;
};

constexpr Case kCases[] = {
    {.name = "error", .marker = false, .dismissed = false, .signal = 0, .removed = true},
    {.name = "done", .marker = false, .dismissed = true, .signal = 0, .removed = false},
    {.name = "committed",
     .marker = true,
     .dismissed = false,
     .signal = 0,
     .removed = false},
    {.name = "SIGTERM",
     .marker = false,
     .dismissed = false,
     .signal = SIGTERM,
     .removed = true},
    {.name = "SIGINT",
     .marker = true,
     .dismissed = false,
     .signal = SIGINT,
     .removed = false},
    {.name = "SIGHUP late",
     .marker = false,
     .dismissed = true,
     .signal = SIGHUP,
     .removed = false},
};

TEST(WorkFiles, RemovedUnlessCommittedOnEveryWayOut) {
  for (const Case& c : kCases) {
    test::ScratchDir d;
    d.write("temp.tmp", "half");
    d.write("temp.tmp.dir", "half");
    if (c.marker) d.write("dir.dat.switch", "marker");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      {
        WorkFiles work;
        work.arm({d.file("temp.tmp"), d.file("temp.tmp.dir"), d.file("temp.tmp.wp")},
                 d.file("dir.dat.switch"));
        if (c.dismissed) work.dismiss();
        if (c.signal != 0) ::raise(c.signal);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (c.signal != 0 && !c.dismissed) {
      // The signal goes on to end the process as it would have.
      ASSERT_TRUE(WIFSIGNALED(status)) << c.name;
      EXPECT_EQ(WTERMSIG(status), c.signal) << c.name;
    }
    EXPECT_EQ(d.exists("temp.tmp"), !c.removed) << c.name;
    EXPECT_EQ(d.exists("temp.tmp.dir"), !c.removed) << c.name;
  }
}

// What mbcheck names as a stopped run's work files: the regular files among
// the names, none while a marker waits.
TEST(WorkFiles, UncommittedAreTheRegularOnesWhileNoMarkerWaits) {
  test::ScratchDir d;
  d.write("temp.tmp", "half");
  ASSERT_EQ(::mkdir(d.file("temp.tmp.dir").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("temp.tmp", d.file("temp.tmp.probe").c_str()), 0);
  const std::vector<std::string> names = {d.file("temp.tmp"), d.file("temp.tmp.dir"),
                                          d.file("temp.tmp.probe"),
                                          d.file("temp.tmp.wp")};
  EXPECT_EQ(uncommitted_work_files(names, d.file("dir.dat.switch")),
            std::vector<std::string>{d.file("temp.tmp")});
  d.write("dir.dat.switch", "marker");
  EXPECT_TRUE(uncommitted_work_files(names, d.file("dir.dat.switch")).empty());
}

}  // namespace
}  // namespace bbs
