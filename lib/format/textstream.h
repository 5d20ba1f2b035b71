// DOS text streams: how CFG.BBS, the gm file and the TNC commands file are
// read. Every CR is dropped, LF ends a line, ^Z ends the stream, and one read
// returns at most 199 characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "unique_handles.h"

namespace bbs {

class DosTextStream {
 public:
  DosTextStream() = default;
  DosTextStream(const DosTextStream&) = delete;
  DosTextStream& operator=(const DosTextStream&) = delete;

  /// Opens a file read-only; false when it cannot be opened. With
  /// `regular_only`, also false for anything but a regular file (a FIFO, a
  /// device, a folder), found before anything is read and without waiting.
  bool open(const std::string& path, bool regular_only = false);
  /// The path of the last open (empty for memory).
  const std::string& name() const { return name_; }
  /// The errno of the open that failed, or of the read that made gets()
  /// return kError.
  int error() const { return error_; }
  /// Reads from memory instead of a file (tests and fuzzers).
  void open_memory(std::string_view text);
  void close();

  enum Result { kEnd = 0, kLine = 1, kError = -1 };
  /// Reads characters up to and including the next LF, at most `max` of
  /// them, into `line` (replacing its content).
  Result gets(std::string& line, size_t max = 199);

 private:
  int next_byte();  // -1 end, -2 error

  std::string name_;
  UniqueFd fd_;
  bool ended_ = false;
  bool failed_ = false;
  int error_ = 0;
  std::string_view mem_;
  bool from_memory_ = false;
  size_t mem_pos_ = 0;
  char buf_[4096];
  size_t buf_len_ = 0, buf_pos_ = 0;
};

}  // namespace bbs
