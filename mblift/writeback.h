// Starts the converter's written data on its way to disk from a thread of
// its own, so that the conversion goes on while the kernel hands the pages
// to the disk: each hint (sync_file_range) costs the kernel's work on
// every page, which the calling thread pays.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "unique_handles.h"

namespace bbs {

/// Hints that what was written to a file may go to disk now. Only hints:
/// whether and when the helper gives one changes nothing the run reports
/// (the flush that closes each file waits and reports). The helper takes
/// no signal, so every signal still reaches the thread that runs the
/// conversion; where no thread is to be had, each hint is given at once.
class Writeback {
 public:
  Writeback() = default;
  Writeback(const Writeback&) = delete;
  Writeback& operator=(const Writeback&) = delete;
  /// Waits for the hint being given and drops those not begun.
  ~Writeback();

  /// Starts everything written to the file of `fd` (a duplicate that the
  /// helper now owns) on its way to disk, on the helper's thread.
  void start(UniqueFd fd);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<UniqueFd> files_;
  bool stopping_ = false;
  bool no_thread_ = false;
  std::thread thread_;
};

}  // namespace bbs
