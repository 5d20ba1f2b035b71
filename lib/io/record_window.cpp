// Record windows over a data file.
#include "record_window.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace bbs {

RecordWindow::RecordWindow(DataFile& file, uint32_t record_size, uint32_t records)
    : file_(file),
      size_(record_size),
      capacity_(records),
      bytes_(static_cast<size_t>(record_size) * records),
      opened_(file.opened()) {}

RecordWindow::~RecordWindow() {
  // Only into the file the window was made for: the slot may have been
  // closed and opened on another file since (the dir and dir2 files share
  // theirs).
  if (dirty_hi_ > dirty_lo_ && file_.is_open() && file_.opened() == opened_) {
    try {
      flush();
    } catch (const IoError&) {
    }
  }
}

uint64_t RecordWindow::offset_of(uint16_t n) const {
  // Record numbers are signed 16-bit, as in record_seek.
  if (static_cast<int16_t>(n) <= 0)
    throw IoError(IoOp::kSeek, file_.kind(), file_.path(), EINVAL);
  return static_cast<uint64_t>(n - 1) * size_;
}

void RecordWindow::read(uint16_t n, uint8_t* out) {
  if (n == 0) return;  // the end of the file: no record there
  const uint64_t at = offset_of(n);
  if (!holds(n)) {
    flush();
    first_ = static_cast<uint32_t>((n - 1) / capacity_ * capacity_ + 1);
    valid_ = 0;
    valid_ = file_.read_at(at - static_cast<uint64_t>(n - first_) * size_, bytes_.data(),
                           bytes_.size());
  }
  const size_t idx = static_cast<size_t>(n - first_) * size_;
  if (idx < valid_)
    std::memcpy(out, bytes_.data() + idx, std::min<size_t>(size_, valid_ - idx));
}

void RecordWindow::write(uint16_t n, const uint8_t* in) {
  if (n == 0) {  // an append, after the last whole record
    flush();
    first_ = 0;
    file_.seek_end(size_);
    file_.write(in, size_);
    return;
  }
  const uint64_t at = offset_of(n);
  if (holds(n)) {
    const size_t idx = static_cast<size_t>(n - first_) * size_;
    if (idx <= valid_) {
      std::memcpy(bytes_.data() + idx, in, size_);
      valid_ = std::max(valid_, idx + size_);
      dirty_lo_ = dirty_hi_ > dirty_lo_ ? std::min(dirty_lo_, idx) : idx;
      dirty_hi_ = std::max(dirty_hi_, idx + size_);
      return;
    }
  }
  flush();
  first_ = 0;
  file_.write_at(at, in, size_);
}

void RecordWindow::flush() {
  if (dirty_hi_ <= dirty_lo_) return;
  const size_t lo = dirty_lo_, hi = dirty_hi_;
  dirty_lo_ = dirty_hi_ = 0;
  file_.write_at(static_cast<uint64_t>(first_ - 1) * size_ + lo, bytes_.data() + lo,
                 hi - lo);
}

}  // namespace bbs
