#include "source60.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "file_system.h"

namespace bbs {

bool SourceFile::open(const std::string& path) {
  close();
  path_ = path;
  // A link that root may not follow shows root nothing of what it leads to.
  const int nofollow = may_follow_link(path) ? 0 : O_NOFOLLOW;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | nofollow);
  } while (fd < 0 && errno == EINTR);
  error_ = fd < 0 ? errno : 0;
  fd_ = UniqueFd(fd);
  pos_ = 0;
  win_at_ = 0;
  win_len_ = 0;
  win_to_end_ = false;
  return static_cast<bool>(fd_);
}

void SourceFile::close() noexcept {
  fd_.close();  // read-only: a failing close loses nothing
  win_len_ = 0;
}

uint64_t SourceFile::length() const {
  struct stat st;
  if (!fd_ || ::fstat(fd_.get(), &st) != 0 || st.st_size < 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

bool SourceFile::is_same_file(const std::string& path) const {
  struct stat mine, other;
  if (!fd_ || ::fstat(fd_.get(), &mine) != 0) return false;
  if (::stat(path.c_str(), &other) != 0) return false;
  return mine.st_dev == other.st_dev && mine.st_ino == other.st_ino;
}

void SourceFile::fill_window_at(uint64_t at) {
  if (!buf_) buf_ = std::make_unique_for_overwrite<uint8_t[]>(kWindow);
  // Filled until full or the end of the file, so that a short window
  // always ends where the file ends.
  const ssize_t got = read_full_at(fd_.get(), buf_.get(), kWindow, at);
  if (got < 0) {
    const int err = errno;
    throw LiftError{read_error_, path_, err};
  }
  const size_t done = static_cast<size_t>(got);
  win_at_ = at;
  win_len_ = done;
  win_to_end_ = done < kWindow;
}

int SourceFile::refill_and_read() {
  fill_window_at(pos_);
  if (win_len_ == 0) return -1;
  return buf_[pos_++ - win_at_];
}

std::span<const uint8_t> SourceFile::refill_ahead() {
  fill_window_at(pos_);
  return {buf_.get(), win_len_};
}

std::optional<std::span<const uint8_t>> SourceFile::bytes_before(uint8_t byte, size_t n) {
  // A window that reached the end of the file holds every byte there is
  // after its start (the 0.60 files are only read).
  const bool inside = pos_ >= win_at_ && pos_ <= win_at_ + win_len_;
  if (!inside || (pos_ + n > win_at_ + win_len_ && !win_to_end_)) fill_window_at(pos_);
  const uint8_t* from = buf_.get() + (pos_ - win_at_);
  const size_t take = std::min(n, static_cast<size_t>(win_at_ + win_len_ - pos_));
  if (take)
    if (const void* at = std::memchr(from, byte, take))
      return std::span<const uint8_t>(from, static_cast<const uint8_t*>(at));
  if (take < n) return std::span<const uint8_t>(from, take);
  return std::nullopt;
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
    // This loads the window and takes one byte; the next pass copies the rest in bulk, 255 bytes
    // of a 256-byte record.
    int c = refill_and_read();
    if (c < 0) break;
    p[done++] = static_cast<uint8_t>(c);
  }
  return done;
}

}  // namespace bbs
