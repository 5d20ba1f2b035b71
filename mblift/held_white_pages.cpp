// The White Pages records that the dir-and-mb conversion learns into, held
// in memory until the conversion ends.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lift.h"

namespace bbs {

void HeldWhitePages::load(RecordFile<WpRecord>& file) {
  file_ = &file;
  int64_t len = 0;
  try {
    len = file.file().length();
  } catch (const IoError& e) {
    // Reported as the read of the White Pages it stands for.
    throw IoError(IoOp::kRead, e.kind, e.path, e.errnum);
  }
  file_records_ = static_cast<uint64_t>(len) / WpRecord::kSize;
  const uint64_t want = std::min<uint64_t>(file_records_, kMostHeld);
  // Room for every record a number can name, left as it comes, so that
  // nothing is cleared or moved: the pages are only taken as they fill.
  bytes_ = std::make_unique_for_overwrite<uint8_t[]>(size_t{kMostHeld} * WpRecord::kSize);
  const size_t got =
      file.file().read_at(0, bytes_.get(), static_cast<size_t>(want) * WpRecord::kSize);
  // A file that shrank under us holds only what was read.
  if (got / WpRecord::kSize < want) file_records_ = got / WpRecord::kSize;
  count_ = file_records_;
  changed_.assign(static_cast<size_t>(std::min(file_records_, want)), 0);
}

void HeldWhitePages::check_count() const {
  // As for every record file: a record number reaches no record beyond.
  if (file_records_ > kMostHeld)
    throw IoError(IoOp::kSeek, file_->file().kind(), file_->file().path(), EFBIG);
}

void HeldWhitePages::read(uint64_t n, WpRecord& out) const {
  std::memcpy(out.bytes.data(), bytes_.get() + (n - 1) * WpRecord::kSize,
              WpRecord::kSize);
}

void HeldWhitePages::write(uint64_t n, const WpRecord& in) {
  const size_t at = static_cast<size_t>(n - 1) * WpRecord::kSize;
  if (n > changed_.size()) {  // an append
    changed_.resize(n, 0);
    count_ = n;
  } else if (std::memcmp(bytes_.get() + at, in.bytes.data(), WpRecord::kSize) == 0) {
    return;
  }
  std::memcpy(bytes_.get() + at, in.bytes.data(), WpRecord::kSize);
  changed_[n - 1] = 1;
}

HeldWhitePages::Learned HeldWhitePages::learned() const {
  Learned l;
  l.added = count_ > file_records_ ? count_ - file_records_ : 0;
  const size_t old =
      static_cast<size_t>(std::min<uint64_t>(file_records_, changed_.size()));
  l.updated = static_cast<uint64_t>(
      std::count(changed_.begin(), changed_.begin() + static_cast<ptrdiff_t>(old), 1));
  return l;
}

void HeldWhitePages::write_out() {
  const size_t held = changed_.size();
  for (size_t first = 0; first < held;) {
    if (!changed_[first]) {
      ++first;
      continue;
    }
    size_t end = first + 1;
    while (end < held && changed_[end]) ++end;
    const size_t at = first * WpRecord::kSize;
    file_->write_records(static_cast<uint16_t>(first + 1),
                         {bytes_.get() + at, (end - first) * WpRecord::kSize});
    std::fill(changed_.begin() + static_cast<ptrdiff_t>(first),
              changed_.begin() + static_cast<ptrdiff_t>(end), 0);
    first = end;
  }
}

void HeldWhitePages::write_out_quietly() noexcept {
  if (!file_ || !file_->file().is_open()) return;
  try {
    write_out();
  } catch (const IoError&) {
  }
}

}  // namespace bbs
