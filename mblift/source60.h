// A version-0.60 file opened read-only and read through a window buffer.
// The converter walks these files mostly forward with short hops (the next
// record, the next text block), so a move inside the window costs no
// system call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "lift_error.h"
#include "unique_handles.h"

namespace bbs {

class SourceFile {
 public:
  /// read_error is what a failing read throws.
  explicit SourceFile(LiftError::Why read_error) : read_error_(read_error) {}
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  /// Opens read-only; false when the file cannot be opened.
  bool open(const std::string& path);
  /// The errno of the open that failed.
  int error() const { return error_; }
  void close() noexcept;
  /// Length in bytes; 0 when it cannot be taken.
  uint64_t length() const;
  /// True when path names this same file (same device and inode).
  bool is_same_file(const std::string& path) const;

  void seek(uint64_t offset) { pos_ = offset; }
  uint64_t position() const { return pos_; }

  /// Next byte, or -1 at the end of the file.
  int read_byte() {
    if (pos_ >= win_at_ && pos_ < win_at_ + win_len_) return buf_[pos_++ - win_at_];
    return refill_and_read();
  }
  /// Reads up to n bytes; fewer only at the end of the file.
  size_t read(void* out, size_t n);
  /// The bytes read ahead from the position, refilled when none are left;
  /// empty at the end of the file.
  std::span<const uint8_t> ahead() {
    if (pos_ >= win_at_ && pos_ < win_at_ + win_len_)
      return {buf_.get() + (pos_ - win_at_),
              static_cast<size_t>(win_at_ + win_len_ - pos_)};
    return refill_ahead();
  }
  /// The n bytes at the position when the window holds them, else none;
  /// nothing is read and the position stays.
  const uint8_t* peek(size_t n) const {
    return pos_ >= win_at_ && pos_ + n <= win_at_ + win_len_
               ? buf_.get() + (pos_ - win_at_)
               : nullptr;
  }
  /// Moves the position past the first n bytes that ahead() showed.
  void skip(size_t n) { pos_ += n; }
  /// The bytes from the position up to the first `byte` among the next n
  /// (at most the window size), or up to the end of the file when it ends
  /// before them; none when neither comes within n bytes. Does not move
  /// the position; the bytes shown stay valid until the next read.
  std::optional<std::span<const uint8_t>> bytes_before(uint8_t byte, size_t n);

 private:
  int refill_and_read();
  std::span<const uint8_t> refill_ahead();
  void fill_window_at(uint64_t at);

  static constexpr size_t kWindow = 128 * 1024;
  LiftError::Why read_error_;
  std::string path_;
  int error_ = 0;
  UniqueFd fd_;
  uint64_t pos_ = 0;
  std::unique_ptr<uint8_t[]> buf_;
  uint64_t win_at_ = 0;
  size_t win_len_ = 0;
  bool win_to_end_ = false;  // the window ends where the file ended
};

}  // namespace bbs
