// A read-only view of the first bytes of an open file, mapped into memory
// rather than copied: the pages the file already has in the page cache are
// used as they are, and no page of the process's own is taken for them.
//
// A mapped file that shrinks (another process truncates it) would kill the
// process with SIGBUS at the next read past its new end. Instead, the view
// past that point reads as zeros from then on and lost() says so, so that
// the owner can report the file as unreadable and use nothing it read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bbs {

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile() { unmap(); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  /// Maps the first len bytes of fd (len > 0), which must stay open while
  /// the view is mapped. False, with errno set, when the file cannot be
  /// mapped or every view is taken.
  bool map(int fd, size_t len);
  void unmap() noexcept;
  const uint8_t* data() const { return data_; }
  size_t size() const { return len_; }
  /// True once a read found part of the file gone: what was read from
  /// the view since the file was mapped cannot be trusted.
  bool lost() const;

 private:
  const uint8_t* data_ = nullptr;
  size_t len_ = 0;
  int slot_ = -1;  // this view's entry in the table the signal handler reads
};

}  // namespace bbs
