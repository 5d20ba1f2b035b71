// The converter's writeback helper: it owns the descriptors it is given,
// whether it got to them or not, and takes no signal.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "mblift/writeback.h"
#include "testutil.h"

namespace bbs {
namespace {

using test::ScratchDir;

int open_descriptors() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return -1;
  while (const dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n;
}

// The blocked signals of every thread but this one, from /proc.
[[maybe_unused]] std::vector<unsigned long long> other_threads_blocked() {
  std::vector<unsigned long long> masks;
  DIR* d = ::opendir("/proc/self/task");
  if (!d) return masks;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.' || std::stol(e->d_name) == ::gettid()) continue;
    std::ifstream status(std::string("/proc/self/task/") + e->d_name + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("SigBlk:", 0) == 0)
        masks.push_back(std::stoull(line.substr(7), nullptr, 16));
  }
  ::closedir(d);
  return masks;
}

TEST(Writeback, OwnsTheDescriptorsAndTakesNoSignal) {
  ScratchDir dir;
  dir.write("data", std::string(100000, 'x'));
  const int before = open_descriptors();
  UniqueFd file(::open(dir.file("data").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(file);
  {
    Writeback writeback;
    writeback.start(UniqueFd());  // none to be had: nothing happens
    for (int i = 0; i < 50; ++i)
      writeback.start(UniqueFd(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0)));
#ifndef BBS_TEST_EMULATOR_DEFAULT
    // The helper runs with every signal the program handles blocked. (An
    // emulator shows its own threads and masks in /proc.)
    const std::vector<unsigned long long> masks = other_threads_blocked();
    ASSERT_EQ(masks.size(), 1u);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGIO, SIGPIPE})
      EXPECT_NE(masks[0] >> (sig - 1) & 1, 0u) << "signal " << sig;
#endif
  }  // gone with hints still waiting: their descriptors are closed too
  file.close();
  EXPECT_EQ(open_descriptors(), before);
#ifndef BBS_TEST_EMULATOR_DEFAULT
  EXPECT_TRUE(other_threads_blocked().empty());
#endif
}

}  // namespace
}  // namespace bbs
