/*
 * Formats driver calls and notes as lines on one append-mode stream; while none is open, the
 * writers return at once, so callers need not test is_open().
 */
#include "trace.h"

#include "driver.h"

namespace bbs {

bool DriverTrace::open(const std::string& path) {
  f_ = UniqueFile(path.c_str(), "ae");
  return static_cast<bool>(f_);
}

void DriverTrace::call(uint8_t ah, uint8_t al, uint16_t dx, uint16_t ax) {
  if (!f_) return;
  if (ah == kDriverParams.status_fn) {
    auto it = last_status_.find(dx);
    // AL is not compared, so a repeat differing only there is dropped too.
    if (it != last_status_.end() && it->second == ax) return;
    last_status_[dx] = ax;
  }
  std::fprintf(f_.get(), "AH=%02X AL=%02X DX=%04X AX=%04X\n", ah, al, dx, ax);
}

void DriverTrace::note(const std::string& text) {
  if (f_) std::fprintf(f_.get(), "# %s\n", text.c_str());
}

void DriverTrace::flush() {
  if (f_) std::fflush(f_.get());
}

}  // namespace bbs
