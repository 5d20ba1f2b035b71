// Owners of the system's handles: a file descriptor, a folder stream and a
// stdio stream, each closed when its owner goes, on every path. A bottom
// layer: lib/ and serial/ both hold their handles through these.
#pragma once

#include <dirent.h>
#include <unistd.h>
#include <cstdio>
#include <utility>

namespace bbs {

/// A file descriptor, closed by the destructor unless close() took it.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  /// Closes now, for a caller that must know whether the close failed
  /// (written data); 0 or -1 with errno, as close(2).
  int close() { return fd_ >= 0 ? ::close(std::exchange(fd_, -1)) : 0; }

 private:
  int fd_ = -1;
};

/// A folder stream (opendir), closed by the destructor.
class UniqueDir {
 public:
  explicit UniqueDir(const char* path) : d_(::opendir(path)) {}
  ~UniqueDir() {
    if (d_) ::closedir(d_);
  }
  UniqueDir(const UniqueDir&) = delete;
  UniqueDir& operator=(const UniqueDir&) = delete;
  explicit operator bool() const { return d_ != nullptr; }
  /// The next entry; null at the end.
  const dirent* next() { return ::readdir(d_); }

 private:
  DIR* d_;
};

/// A stdio stream, closed by the destructor.
class UniqueFile {
 public:
  UniqueFile() = default;
  UniqueFile(const char* path, const char* mode) : f_(std::fopen(path, mode)) {}
  ~UniqueFile() {
    if (f_) std::fclose(f_);
  }
  UniqueFile(UniqueFile&& o) noexcept : f_(std::exchange(o.f_, nullptr)) {}
  UniqueFile& operator=(UniqueFile&& o) noexcept {
    if (this != &o) {
      if (f_) std::fclose(f_);
      f_ = std::exchange(o.f_, nullptr);
    }
    return *this;
  }
  explicit operator bool() const { return f_ != nullptr; }
  std::FILE* get() const { return f_; }

 private:
  std::FILE* f_ = nullptr;
};

}  // namespace bbs
