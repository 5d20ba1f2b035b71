// The White Pages records that the dir-and-mb conversion learns into, held
// until the conversion ends.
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
  uint64_t held = std::min<uint64_t>(file_records_, kMostHeld);
  const size_t bytes = static_cast<size_t>(held) * WpRecord::kSize;
  if (bytes != 0 && map_.map(file.file().descriptor(), bytes)) {
    base_ = map_.data();
  } else if (bytes != 0) {
    copy_ = std::make_unique_for_overwrite<uint8_t[]>(bytes);
    const size_t got = file.file().read_at(0, copy_.get(), bytes);
    // A file that shrank under us holds only what was read.
    if (got / WpRecord::kSize < held) held = file_records_ = got / WpRecord::kSize;
    base_ = copy_.get();
  }
  count_ = held;
  // Room for every record a number can name, taken as it fills.
  written_ =
      std::make_unique_for_overwrite<uint8_t[]>(size_t{kMostHeld} * WpRecord::kSize);
  slot_ = std::make_unique<uint16_t[]>(kMostHeld);
  slots_used_ = 0;
}

void HeldWhitePages::check_count() const {
  // As for every record file: a record number reaches no record beyond.
  if (file_records_ > kMostHeld)
    throw IoError(IoOp::kSeek, file_->file().kind(), file_->file().path(), EFBIG);
}

uint64_t HeldWhitePages::append(const WpRecord& in) {
  const uint64_t n = ++count_;
  slot_[n - 1] = static_cast<uint16_t>(++slots_used_ | kUnwritten);
  std::memcpy(written_.get() + size_t{slots_used_ - 1u} * WpRecord::kSize,
              in.bytes.data(), WpRecord::kSize);
  return n;
}

uint8_t* HeldWhitePages::edit(uint64_t n) {
  uint16_t& slot = slot_[n - 1];
  uint8_t* const apart = written_.get() + size_t{slots_used_} * WpRecord::kSize;
  if ((slot & kSlotMask) == 0) {
    std::memcpy(apart, record(n), WpRecord::kSize);
    slot = ++slots_used_;
  }
  slot |= kUnwritten;
  return written_.get() + size_t{(slot & kSlotMask) - 1u} * WpRecord::kSize;
}

HeldWhitePages::Learned HeldWhitePages::learned() const {
  Learned l;
  const uint64_t in_file = std::min<uint64_t>(file_records_, kMostHeld);
  l.added = count_ > in_file ? count_ - in_file : 0;
  for (uint64_t i = 0; i < std::min(count_, in_file); ++i)
    l.updated += (slot_[i] & kUnwritten) != 0;
  return l;
}

void HeldWhitePages::write_out() {
  if (map_.lost())
    throw IoError(IoOp::kRead, file_->file().kind(), file_->file().path(), kFileShrank);
  // The records of a stretch lie apart here: each goes out gathered, in
  // pieces of a bounded size.
  constexpr uint64_t kPiece = 256;
  std::unique_ptr<uint8_t[]> piece;
  for (uint64_t first = 0; first < count_;) {
    if (!(slot_[first] & kUnwritten)) {
      ++first;
      continue;
    }
    if (!piece)
      piece = std::make_unique_for_overwrite<uint8_t[]>(kPiece * WpRecord::kSize);
    uint64_t end = first;
    for (; end < count_ && end - first < kPiece && (slot_[end] & kUnwritten); ++end)
      std::memcpy(piece.get() + (end - first) * WpRecord::kSize, record(end + 1),
                  WpRecord::kSize);
    file_->write_records(
        static_cast<uint16_t>(first + 1),
        {piece.get(), static_cast<size_t>(end - first) * WpRecord::kSize});
    for (uint64_t i = first; i < end; ++i) slot_[i] &= kSlotMask;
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

void HeldWhitePages::release() noexcept {
  map_.unmap();
  copy_.reset();
  base_ = nullptr;
}

}  // namespace bbs
