// The second thread of a run.
#include "background.h"

#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <utility>

namespace bbs {

Background::~Background() {
  {
    std::lock_guard lock(mu_);
    ending_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void Background::post(std::function<void()> job) {
  std::unique_lock lock(mu_);
  if (!thread_.joinable() && !no_thread_) {
    // Every signal goes to the run's own thread: its handlers remove the
    // work files, and the lease signal is read through a signalfd, which
    // sees only a signal that no thread takes.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      no_thread_ = true;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  if (no_thread_) {
    lock.unlock();
    job();
    return;
  }
  jobs_.push_back(std::move(job));
  lock.unlock();
  wake_.notify_one();
}

void Background::wait() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void Background::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // ending, nothing left
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    lock.unlock();
    job();
    lock.lock();
    busy_ = false;
    if (jobs_.empty()) idle_.notify_all();
  }
}

}  // namespace bbs
