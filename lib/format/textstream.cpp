/*
 * Turns a file or a block of memory into lines, one byte at a time. Both opens reset the state
 * that reads share, next_byte() hides the source, and gets() applies the text rules. End and
 * failure both last until the next open.
 */
#include "textstream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "file_system.h"
#include "io_error.h"

namespace bbs {

bool DosTextStream::open(const std::string& path, bool regular_only) {
  close();
  name_ = path;
  ended_ = failed_ = from_memory_ = false;
  buf_len_ = buf_pos_ = 0;
  error_ = 0;
  struct stat st;
  // A FIFO is refused before its open, which would wait for a writer.
  if (regular_only && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    error_ = not_regular_error(st.st_mode);
    return false;
  }
  // A link that root may not follow shows root nothing of what it leads to.
  const int nofollow = may_follow_link(path) ? 0 : O_NOFOLLOW;
  const int fd = ::open(
      path.c_str(), O_RDONLY | O_CLOEXEC | nofollow | (regular_only ? O_NONBLOCK : 0));
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  fd_ = UniqueFd(fd);
  if (regular_only) {
    // Tested again on the descriptor, since the name may have changed hands after the stat.
    error_ = opened_regular_error(fd);
    if (error_ != 0) close();
  }
  return static_cast<bool>(fd_);
}

void DosTextStream::open_memory(std::string_view text) {
  close();
  name_.clear();
  // Only a view: the caller's text must outlive the reading.
  mem_ = text;
  mem_pos_ = 0;
  from_memory_ = true;
  ended_ = failed_ = false;
}

void DosTextStream::close() {
  fd_.close();  // read-only: a failing close loses nothing
}

int DosTextStream::next_byte() {
  if (from_memory_) {
    if (mem_pos_ >= mem_.size()) return -1;
    return static_cast<unsigned char>(mem_[mem_pos_++]);
  }
  if (buf_pos_ == buf_len_) {
    if (!fd_) return -1;
    ssize_t got;
    do {
      got = ::read(fd_.get(), buf_, sizeof buf_);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      error_ = errno;
      return -2;
    }
    if (got == 0) return -1;
    buf_len_ = static_cast<size_t>(got);
    buf_pos_ = 0;
  }
  // Unsigned, so that byte 0xFF gives 255 and not the -1 of the end.
  return static_cast<unsigned char>(buf_[buf_pos_++]);
}

DosTextStream::Result DosTextStream::gets(std::string& line, size_t max) {
  line.clear();
  if (failed_) return kError;
  // A longer line comes in pieces: 250 characters and an LF give 199, then 52.
  while (!ended_ && line.size() < max) {
    int c = next_byte();
    if (c == -2) {
      failed_ = true;
      return kError;
    }
    if (c == -1 || c == 0x1A) {
      ended_ = true;
      break;
    }
    if (c == '\r') continue;
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  // A blank line still holds its LF, so empty means the end.
  return line.empty() ? kEnd : kLine;
}

}  // namespace bbs
