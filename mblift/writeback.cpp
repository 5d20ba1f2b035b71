#include "writeback.h"

#include <fcntl.h>
#include <pthread.h>
#include <csignal>
#include <system_error>
#include <utility>

namespace bbs {
namespace {

void hint(const UniqueFd& fd) {
#if defined(__linux__)
  // Only a hint: its failure changes nothing, the final flush reports.
  if (fd) ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
#endif
}

}  // namespace

Writeback::~Writeback() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    files_.clear();
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void Writeback::start(UniqueFd fd) {
  if (!fd) return;
  if (!thread_.joinable() && !no_thread_) {
    // The helper is made with every signal blocked, which it keeps: a
    // signal to the process is then taken by the converting thread, as
    // it was before there was a helper.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      no_thread_ = true;
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  if (no_thread_) {
    hint(fd);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    files_.push_back(std::move(fd));
  }
  wake_.notify_one();
}

void Writeback::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !files_.empty(); });
    if (stopping_) return;
    UniqueFd fd = std::move(files_.front());
    files_.pop_front();
    lock.unlock();
    hint(fd);
    fd.close();  // a duplicate, only read through: nothing to report
    lock.lock();
  }
}

}  // namespace bbs
