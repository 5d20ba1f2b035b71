// The driver trace: every call appended to a file as one line
// "AH=%02X AL=%02X DX=%04X AX=%04X", a status call only when its result
// differs from the last status written for the same port. Lines starting
// with "#" are notes (why a port is not present).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "unique_handles.h"

namespace bbs {

class DriverTrace {
 public:
  DriverTrace() = default;

  /// Appends to `path`; false (and no trace) when it cannot be opened.
  bool open(const std::string& path);
  bool is_open() const { return static_cast<bool>(f_); }

  void call(uint8_t ah, uint8_t al, uint16_t dx, uint16_t ax);
  void note(const std::string& text);
  /// Lines are gathered and written out here; the driver flushes before it
  /// blocks, so the file is complete whenever the program is idle.
  void flush();

 private:
  UniqueFile f_;
  std::map<uint16_t, uint16_t> last_status_;
};

}  // namespace bbs
