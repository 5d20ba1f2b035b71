// A window of consecutive records of one record file, read and written
// back a block at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "data_file.h"

namespace bbs {

/// Consecutive records of one record file, read with one call and written
/// back with one, for passes that read and rewrite record after record.
/// The window holds records [first, first + capacity), aligned on multiples
/// of the capacity, so walks in either direction move whole windows. It is
/// written out before another window is read and by flush(); while it is in
/// use, every access to the file goes through it.
class RecordWindow {
 public:
  static constexpr uint32_t kRecords = 128;
  RecordWindow(DataFile& file, uint32_t record_size, uint32_t records = kRecords);
  /// On an error path: what was changed still goes to the file if it can.
  ~RecordWindow();
  RecordWindow(const RecordWindow&) = delete;
  RecordWindow& operator=(const RecordWindow&) = delete;

  /// Copies record n (1 to 32767) into out. Of a record at or beyond the
  /// end of the file, only the bytes there are (possibly none) are copied.
  void read(uint16_t n, uint8_t* out);
  /// Replaces record n with record_size bytes from in.
  void write(uint16_t n, const uint8_t* in);
  /// Writes the changed records out in one call.
  void flush();

 private:
  uint64_t offset_of(uint16_t n) const;
  bool holds(uint16_t n) const {
    return first_ != 0 && n >= first_ && n - first_ < capacity_;
  }

  DataFile& file_;
  const uint32_t size_;
  const uint32_t capacity_;
  std::vector<uint8_t> bytes_;
  uint64_t opened_;                     // the open of the file that the window belongs to
  uint32_t first_ = 0;                  // 0: nothing loaded
  size_t valid_ = 0;                    // bytes of the window that exist in the file
  size_t dirty_lo_ = 0, dirty_hi_ = 0;  // changed byte range, empty when equal
};

}  // namespace bbs
