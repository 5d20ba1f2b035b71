#include "mapped_file.h"

#include <sys/mman.h>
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
  std::atomic<uintptr_t> begin{0}, end{0};
  std::atomic<bool> lost{false};
};

Guarded g_slots[kSlots];
std::atomic<bool> g_installed{false};
struct sigaction g_before;  // what SIGBUS did before the guard
uintptr_t g_page = 4096;

void on_sigbus(int, siginfo_t* info, void*) {
  const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Guarded& s : g_slots) {
    const uintptr_t begin = s.begin.load(std::memory_order_acquire);
    const uintptr_t end = s.end.load(std::memory_order_acquire);
    if (begin == 0 || at < begin || at >= end) continue;
    // The file ended before this page: from here to the end of the view,
    // zero pages take the file's place, and the read is made again.
    const uintptr_t into_page = at & (g_page - 1);
    void* page = static_cast<char*>(info->si_addr) - into_page;
    if (::mmap(page, end - (at - into_page), PROT_READ,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      s.lost.store(true, std::memory_order_release);
      return;
    }
    break;
  }
  // Not a guarded view (or no room for the zero pages): the signal does
  // what it did before, when the read, made again, meets it.
  ::sigaction(SIGBUS, &g_before, nullptr);
}

void install_guard() {
  if (g_installed.exchange(true)) return;
  g_page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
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
    if (g_slots[i].begin.load(std::memory_order_relaxed) == 0) free_slot = i;
  if (free_slot < 0 || len == 0) {
    errno = free_slot < 0 ? ENOMEM : EINVAL;
    return false;
  }
  void* m = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd, 0);
  if (m == MAP_FAILED) return false;
  Guarded& s = g_slots[free_slot];
  s.lost.store(false, std::memory_order_relaxed);
  s.end.store(reinterpret_cast<uintptr_t>(m) + len, std::memory_order_relaxed);
  s.begin.store(reinterpret_cast<uintptr_t>(m), std::memory_order_release);
  data_ = static_cast<const uint8_t*>(m);
  len_ = len;
  slot_ = free_slot;
  return true;
}

void MappedFile::unmap() noexcept {
  if (!data_) return;
  g_slots[slot_].begin.store(0, std::memory_order_release);
  ::munmap(const_cast<uint8_t*>(data_), len_);
  data_ = nullptr;
  len_ = 0;
  slot_ = -1;
}

bool MappedFile::lost() const {
  return slot_ >= 0 && g_slots[slot_].lost.load(std::memory_order_acquire);
}

}  // namespace bbs
