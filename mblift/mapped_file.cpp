#include "mapped_file.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace bbs {
namespace {

// A signal handler has no caller to hand it state, so the views it guards
// are the process's: a few slots, each set before its view is used and
// cleared before the view goes.
constexpr int kSlots = 4;

struct Guarded {
  std::atomic<uint8_t*> data{nullptr};  // none: a free slot
  std::atomic<size_t> len{0};
  std::atomic<int> fd{-1};
  // Offset from which the view reads zeros, len while it reads the file.
  std::atomic<size_t> zeros_from{0};
  std::atomic<bool> lost{false};
};

Guarded g_slots[kSlots];
std::atomic<bool> g_installed{false};
struct sigaction g_before;  // what SIGBUS did before the guard
size_t g_page = 4096;

// Puts zero pages in the file's place from `from` (a page's start) to the
// end of the view; false when they are there already or cannot be put.
bool zero_from(Guarded& s, size_t from) {
  const size_t len = s.len.load(std::memory_order_acquire);
  if (from >= s.zeros_from.load(std::memory_order_acquire) || from >= len) return false;
  if (::mmap(s.data.load(std::memory_order_acquire) + from, len - from, PROT_READ,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
    return false;
  s.zeros_from.store(from, std::memory_order_release);
  s.lost.store(true, std::memory_order_release);
  return true;
}

void on_sigbus(int, siginfo_t* info, void*) {
  const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
  bool mended = false;
  for (Guarded& s : g_slots) {
    uint8_t* const data = s.data.load(std::memory_order_acquire);
    if (!data) continue;
    const auto begin = reinterpret_cast<uintptr_t>(data);
    const size_t len = s.len.load(std::memory_order_acquire);
    if (at >= begin && at - begin < len) {
      // The file ended before this page: zeros from here, and the read is
      // made again.
      mended = zero_from(s, (at - begin) & ~(g_page - 1)) || mended;
      continue;
    }
    // Where the signal names no address in a view (an emulator may not),
    // a view whose file is now shorter than it reads zeros past the end.
    struct stat st;
    if (::fstat(s.fd.load(std::memory_order_acquire), &st) == 0 && st.st_size >= 0 &&
        static_cast<uint64_t>(st.st_size) < len) {
      const size_t end = static_cast<size_t>(st.st_size);
      mended = zero_from(s, (end + g_page - 1) & ~(g_page - 1)) || mended;
    }
  }
  // Nothing mended (not a guarded view, or no room for the zero pages):
  // the signal does what it did before, when the read, made again, meets
  // it.
  if (!mended) ::sigaction(SIGBUS, &g_before, nullptr);
}

void install_guard() {
  if (g_installed.exchange(true)) return;
  g_page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  struct sigaction sa {};
  sa.sa_sigaction = on_sigbus;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGBUS, &sa, &g_before);
}

}  // namespace

bool MappedFile::map(int fd, size_t len) {
  unmap();
  install_guard();
  int free_slot = -1;
  for (int i = 0; i < kSlots && free_slot < 0; ++i)
    if (!g_slots[i].data.load(std::memory_order_relaxed)) free_slot = i;
  if (free_slot < 0 || len == 0) {
    errno = free_slot < 0 ? ENOMEM : EINVAL;
    return false;
  }
  void* m = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd, 0);
  if (m == MAP_FAILED) return false;
  Guarded& s = g_slots[free_slot];
  s.lost.store(false, std::memory_order_relaxed);
  s.len.store(len, std::memory_order_relaxed);
  s.zeros_from.store(len, std::memory_order_relaxed);
  s.fd.store(fd, std::memory_order_relaxed);
  s.data.store(static_cast<uint8_t*>(m), std::memory_order_release);
  data_ = static_cast<const uint8_t*>(m);
  len_ = len;
  slot_ = free_slot;
  return true;
}

void MappedFile::unmap() noexcept {
  if (!data_) return;
  g_slots[slot_].data.store(nullptr, std::memory_order_release);
  ::munmap(const_cast<uint8_t*>(data_), len_);
  data_ = nullptr;
  len_ = 0;
  slot_ = -1;
}

bool MappedFile::lost() const {
  return slot_ >= 0 && g_slots[slot_].lost.load(std::memory_order_acquire);
}

}  // namespace bbs
