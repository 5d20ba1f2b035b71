// Data-file slots, positional I/O with a read-ahead buffer, and the report.
#include "fileio.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bbs {

std::string io_error_report(IoError e) {
  const char* op = "mode: ? ";
  switch (e.op) {
    case 'o': op = "mode: open "; break;
    case 'c': op = "mode: close "; break;
    case 'r': op = "mode: read "; break;
    case 'w': op = "mode: write "; break;
    case 's': op = "mode: seek "; break;
    case 'n': op = "mode: rename "; break;
  }
  const char* kind = "file: ?";
  switch (e.kind) {
    case 't': kind = "file: temp"; break;
    case 'j': kind = "file: jnl"; break;
    case 'm': kind = "file: mb"; break;
    case 'd': kind = "file: dir"; break;
    case 'w': kind = "file: wp"; break;
    case 'b': kind = "file: bid"; break;
    case 'o': kind = "file: oldbid"; break;
    case 'C': kind = "file: cfg"; break;
    case 'M': kind = "file: msg"; break;
    case 'I': kind = "file: info"; break;
    case 'H': kind = "file: help"; break;
    case 'F': kind = "file: fwd"; break;
    case 'G': kind = "file: gm"; break;
  }
  return std::string("\aFile I/O error:  ") + op + kind + "\nAbort end. ";
}

DataFile::~DataFile() {
  discard();
  delete[] rbuf_;
  delete[] wbuf_;
}

void DataFile::open(const std::string& path, Mode mode) {
  discard();
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::kKeep: flags |= O_RDWR | O_CREAT; break;
    case Mode::kEmpty: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case Mode::kReadOnly: flags |= O_RDONLY; break;
  }
  do {
    fd_ = ::open(path.c_str(), flags, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) throw IoError{'o', kind_};
  pos_ = 0;
  drop_read_ahead();
  wbuf_len_ = 0;
  streak_ = 0;
}

void DataFile::close(bool sync_to_disk) {
  if (fd_ < 0) return;
  flush();
  if (sync_to_disk) sync();
  int fd = fd_;
  fd_ = -1;
  drop_read_ahead();
  if (::close(fd) != 0 && errno != EINTR) throw IoError{'c', kind_};
}

void DataFile::discard() noexcept {
  if (fd_ >= 0 && wbuf_len_) {
    // On the way out after an error: what was written so far still goes
    // to the file, as if nothing had been gathered.
    try {
      flush();
    } catch (const IoError&) {
    }
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  wbuf_len_ = 0;
  drop_read_ahead();
}

void DataFile::seek(int64_t offset, char op) {
  if (offset < 0) throw IoError{op, kind_};
  flush();
  if (static_cast<uint64_t>(offset) == pos_) return;  // nothing moves
  pos_ = static_cast<uint64_t>(offset);
  drop_read_ahead();
  streak_ = 0;
}

int64_t DataFile::length() {
  flush();
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

void DataFile::seek_end(uint32_t record_size, char op) {
  int64_t len = length();
  if (len < 0) throw IoError{op, kind_};
  seek(len / record_size * record_size, op);
}

size_t DataFile::read(void* buf, size_t n, char op) {
  flush();
  auto* out = static_cast<uint8_t*>(buf);
  size_t done = 0;
  // A read that follows a read continues a sequential walk: serve it
  // through the read-ahead buffer. A first read goes straight to the file,
  // since a write to the same place usually follows it.
  if (streak_ == 0 && rbuf_pos_ == rbuf_len_) {
    ++streak_;
    while (done < n) {
      ssize_t got = ::pread(fd_, out + done, n - done,
                            static_cast<off_t>(pos_ + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw IoError{op, kind_};
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    pos_ += done;
    return done;
  }
  ++streak_;
  while (done < n) {
    if (rbuf_pos_ == rbuf_len_) {
      int c = refill_and_read(op);
      if (c < 0) break;
      out[done++] = static_cast<uint8_t>(c);
      continue;
    }
    size_t take = std::min(n - done, rbuf_len_ - rbuf_pos_);
    std::memcpy(out + done, rbuf_ + rbuf_pos_, take);
    rbuf_pos_ += take;
    pos_ += take;
    done += take;
  }
  return done;
}

int DataFile::refill_and_read(char op) {
  flush();
  if (!rbuf_) rbuf_ = new uint8_t[kBuf];
  rbuf_len_ = rbuf_pos_ = 0;
  ssize_t got;
  do {
    got = ::pread(fd_, rbuf_, kBuf, static_cast<off_t>(pos_));
  } while (got < 0 && errno == EINTR);
  if (got < 0) throw IoError{op, kind_};
  if (got == 0) return -1;
  rbuf_len_ = static_cast<size_t>(got);
  rbuf_pos_ = 1;
  ++pos_;
  return rbuf_[0];
}

void DataFile::write_through(const void* buf, size_t n, uint64_t at, char op) {
  auto* p = static_cast<const uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t put = ::pwrite(fd_, p + done, n - done, static_cast<off_t>(at + done));
    if (put < 0 && errno == EINTR) continue;
    // A write that moves no byte is a failure (a full disk), and so is the
    // error that a short write leads to on the next try.
    if (put <= 0) throw IoError{op, kind_};
    done += static_cast<size_t>(put);
  }
}

void DataFile::write(const void* buf, size_t n, char op) {
  if (n == 0) return;
  drop_read_ahead();
  streak_ = 0;
  if (!write_behind_) {
    write_through(buf, n, pos_, op);
    pos_ += n;
    return;
  }
  if (wbuf_len_ && wbuf_at_ + wbuf_len_ != pos_) flush();
  if (wbuf_len_ + n > kBuf) flush();
  if (n >= kBuf) {
    write_through(buf, n, pos_, op);
    pos_ += n;
    return;
  }
  if (!wbuf_) wbuf_ = new uint8_t[kBuf];
  if (wbuf_len_ == 0) wbuf_at_ = pos_;
  std::memcpy(wbuf_ + wbuf_len_, buf, n);
  wbuf_len_ += n;
  pos_ += n;
}

void DataFile::flush() {
  if (wbuf_len_ == 0) return;
  size_t n = wbuf_len_;
  wbuf_len_ = 0;
  write_through(wbuf_, n, wbuf_at_, 'w');
}

void DataFile::sync() {
  flush();
  if (fd_ >= 0 && ::fsync(fd_) != 0) throw IoError{'w', kind_};
}

void replace_file(const std::string& from, const std::string& target,
                  char kind) {
  if (::rename(from.c_str(), target.c_str()) != 0) throw IoError{'n', kind};
  // Make the new name itself durable: flush the folder that holds it.
  std::string folder = ".";
  if (size_t slash = target.rfind('/'); slash != std::string::npos)
    folder = slash == 0 ? "/" : target.substr(0, slash);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw IoError{'w', kind};
  int rc = ::fsync(fd);
  ::close(fd);
  if (rc != 0 && errno != EINVAL) throw IoError{'w', kind};
}

// Store ---------------------------------------------------------------

void Store::record_seek(DataFile& f, uint16_t n, uint32_t size, char op) {
  if (n == 0) {
    f.seek_end(size, op);
    return;
  }
  // Record numbers are taken as signed 16-bit: 32768 and above lie before
  // the start of the file and cannot be reached.
  int64_t signed_n = static_cast<int16_t>(n);
  f.seek((signed_n - 1) * static_cast<int64_t>(size), op);
}

void Store::temp_open() {
  temp_fd.open(cfg.temp_path, DataFile::Mode::kEmpty);
  temp_fd.set_write_behind(true);
}
void Store::temp_close() { temp_fd.close(/*sync=*/true); }
void Store::temp_write(const char* text) {
  temp_fd.write(text, std::strlen(text), 'w');
}
void Store::temp_append(const void* bytes, size_t n) {
  // The temp file is only ever written straight through, so its position
  // is its end.
  temp_fd.write(bytes, n, 'w');
}

void Store::mb_open() { mb_fd.open(cfg.mb_path, DataFile::Mode::kKeep); }
void Store::mb_close() { mb_fd.close(); }
void Store::mb_seek(uint32_t offset) { mb_fd.seek(offset, 's'); }
void Store::mb_write(const void* buf, uint16_t n) { mb_fd.write(buf, n, 'w'); }

int Store::mb_gets(char* buf, size_t& len) {
  size_t i = 0;
  for (;;) {
    int c = mb_fd.read_byte('r');
    // The end of the file inside a text ends it as its ^Z would.
    if (c < 0 || c == 0x1A) {
      buf[i] = '\0';
      len = i;
      return 1;
    }
    buf[i++] = static_cast<char>(c);
    if (c == '\n' || i == 199) {
      buf[i] = '\0';
      len = i;
      return 0;
    }
  }
}

void Store::dir_open() { dir_fd.open(cfg.dir_path, DataFile::Mode::kKeep); }
void Store::dir2_open() { dir_fd.open(cfg.dir2_path, DataFile::Mode::kKeep); }
void Store::dir_close() { dir_fd.close(); }
void Store::dir_seek(uint16_t n) {
  record_seek(dir_fd, n, DirRecord::kSize, 's');
}
void Store::dir_read(uint16_t n) {
  dir_seek(n);
  dir_fd.read(dir_rec.bytes.data(), DirRecord::kSize, 'r');
}
void Store::dir_write(uint16_t n) {
  dir_seek(n);
  dir_fd.write(dir_rec.bytes.data(), DirRecord::kSize, 'w');
}
uint16_t Store::dir_count() {
  int64_t len = dir_fd.length();
  return len < 0 ? 0 : static_cast<uint16_t>(len / DirRecord::kSize);
}

void Store::wp_open() { wp_fd.open(cfg.wp_path, DataFile::Mode::kKeep); }
void Store::wp_close() { wp_fd.close(); }
void Store::wp_seek(uint16_t n) {
  record_seek(wp_fd, n, WpRecord::kSize, 's');
}
void Store::wp_read(uint16_t n) {
  wp_seek(n);
  wp_fd.read(wp_rec.bytes.data(), WpRecord::kSize, 'r');
}
void Store::wp_write() { wp_fd.write(wp_rec.bytes.data(), WpRecord::kSize, 'w'); }
uint16_t Store::wp_count() {
  int64_t len = wp_fd.length();
  return len < 0 ? 0 : static_cast<uint16_t>(len / WpRecord::kSize);
}

}  // namespace bbs
