// Work a run hands to a second thread so that its own goes on meanwhile:
// hints to the kernel (start a written stretch on its way to disk, let go
// of the cached pages of a file about to be replaced) and the digest of
// what it wrote. A job changes nothing that anyone can see but the run's
// time; one that fails says so only to the one who reads its result.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace bbs {

class Background {
 public:
  Background() = default;
  /// Waits for every job posted.
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  /// Runs `job` on the second thread, after every job posted before it;
  /// at once on this thread when no second thread can be had. A job must
  /// not throw.
  void post(std::function<void()> job);
  /// Returns when every job posted so far has run.
  void wait();

 private:
  void run();

  std::mutex mu_;
  std::condition_variable wake_;  // a job posted, or the end
  std::condition_variable idle_;  // the queue ran empty
  std::deque<std::function<void()>> jobs_;
  bool busy_ = false;  // the thread is running a job
  bool ending_ = false;
  bool no_thread_ = false;  // the thread could not be started
  std::thread thread_;      // started at the first post
};

}  // namespace bbs
