// The run's second thread: jobs run in the order posted, a wait returns
// only after all of them, the end runs what is left, and no signal is ever
// taken there (a lease break's SIGIO would end the run by default).
#include "background.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <thread>
#include <vector>

namespace bbs {
namespace {

TEST(Background, RunsJobsInOrderAndWaitsForThem) {
  std::vector<int> seen;  // touched by the jobs alone until a wait
  std::thread::id here = std::this_thread::get_id(), there;
  {
    Background b;
    for (int i = 0; i < 1000; ++i)
      b.post([&seen, &there, i] {
        seen.push_back(i);
        there = std::this_thread::get_id();
      });
    b.wait();
    ASSERT_EQ(seen.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[static_cast<size_t>(i)], i);
    EXPECT_NE(there, here);
    for (int i = 0; i < 10; ++i) b.post([&seen] { seen.push_back(-1); });
  }  // the end runs what is still queued
  EXPECT_EQ(seen.size(), 1010u);
}

TEST(Background, TheThreadTakesNoSignal) {
  sigset_t in_job;
  sigemptyset(&in_job);
  Background b;
  b.post([&in_job] { pthread_sigmask(SIG_BLOCK, nullptr, &in_job); });
  b.wait();
  for (int sig : {SIGIO, SIGINT, SIGTERM, SIGHUP, SIGALRM, SIGCHLD})
    EXPECT_EQ(sigismember(&in_job, sig), 1) << sig;
  // The caller's own mask is as it was.
  sigset_t mine;
  pthread_sigmask(SIG_BLOCK, nullptr, &mine);
  EXPECT_EQ(sigismember(&mine, SIGTERM), 0);
}

}  // namespace
}  // namespace bbs
