#include "source60.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bbs {

SourceFile::~SourceFile() { close(); }

bool SourceFile::open(const std::string& path) {
  close();
  do {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  pos_ = 0;
  win_at_ = 0;
  win_len_ = 0;
  return fd_ >= 0;
}

void SourceFile::close() noexcept {
  if (fd_ >= 0) ::close(fd_);  // read-only: a failing close loses nothing
  fd_ = -1;
  win_len_ = 0;
}

uint64_t SourceFile::length() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size < 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

bool SourceFile::is_same_file(const std::string& path) const {
  struct stat mine, other;
  if (fd_ < 0 || ::fstat(fd_, &mine) != 0) return false;
  if (::stat(path.c_str(), &other) != 0) return false;
  return mine.st_dev == other.st_dev && mine.st_ino == other.st_ino;
}

int SourceFile::refill_and_read() {
  if (!buf_) buf_.reset(new uint8_t[kWindow]);
  ssize_t got;
  do {
    got = ::pread(fd_, buf_.get(), kWindow, static_cast<off_t>(pos_));
  } while (got < 0 && errno == EINTR);
  if (got < 0) throw LiftError{read_error_};
  win_at_ = pos_;
  win_len_ = static_cast<size_t>(got);
  if (got == 0) return -1;
  return buf_[pos_++ - win_at_];
}

size_t SourceFile::read(void* out, size_t n) {
  auto* p = static_cast<uint8_t*>(out);
  size_t done = 0;
  while (done < n) {
    if (pos_ >= win_at_ && pos_ < win_at_ + win_len_) {
      size_t take = std::min(n - done, static_cast<size_t>(win_at_ + win_len_ - pos_));
      std::memcpy(p + done, buf_.get() + (pos_ - win_at_), take);
      pos_ += take;
      done += take;
      continue;
    }
    int c = refill_and_read();
    if (c < 0) break;
    p[done++] = static_cast<uint8_t>(c);
  }
  return done;
}

}  // namespace bbs
