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
  ++opened_;
  drop_view();
  pos_ = 0;
  kicked_ = 0;
  ahead_ = kFirstAhead;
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
  drop_view();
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
  drop_view();
}

void DataFile::seek(int64_t offset, char op) {
  if (offset < 0) throw IoError{op, kind_};
  flush();
  if (static_cast<uint64_t>(offset) == pos_) return;  // nothing moves
  pos_ = static_cast<uint64_t>(offset);
  drop_read_ahead();
  streak_ = 0;
  ahead_ = kFirstAhead;
}

int64_t DataFile::length() {
  flush();
  if (viewing_) return static_cast<int64_t>(file_len_);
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
  if (viewing_) {
    const size_t done = read_at(pos_, buf, n, op);
    pos_ += done;
    return done;
  }
  flush();
  auto* out = static_cast<uint8_t*>(buf);
  size_t done = 0;
  // A read that follows a read continues a sequential walk: serve it
  // through the read-ahead buffer. A first read goes straight to the file,
  // since a write to the same place usually follows it.
  if (streak_ == 0 && rbuf_pos_ == rbuf_len_) {
    ++streak_;
    done = read_through(out, n, pos_, op);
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

bool DataFile::refill(char op) {
  flush();
  if (!rbuf_) rbuf_ = new uint8_t[kBuf];
  rbuf_len_ = rbuf_pos_ = 0;
  // After a move the walk may soon move again (a text, then a jump over
  // removed ones): read little at first, and more while it goes on.
  const size_t want = ahead_;
  ahead_ = std::min(kBuf, ahead_ * 2);
  ssize_t got;
  do {
    got = ::pread(fd_, rbuf_, want, static_cast<off_t>(pos_));
  } while (got < 0 && errno == EINTR);
  if (got < 0) throw IoError{op, kind_};
  rbuf_len_ = static_cast<size_t>(got);
  return got > 0;
}

int DataFile::refill_and_read(char op) {
  if (!refill(op)) return -1;
  rbuf_pos_ = 1;
  ++pos_;
  return rbuf_[0];
}

std::span<const uint8_t> DataFile::buffered(char op) {
  if (rbuf_pos_ == rbuf_len_ && !refill(op)) return {};
  return {rbuf_ + rbuf_pos_, rbuf_len_ - rbuf_pos_};
}

size_t DataFile::read_through(void* buf, size_t n, uint64_t at, char op) {
  auto* out = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(at + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw IoError{op, kind_};
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

size_t DataFile::read_at(uint64_t offset, void* buf, size_t n, char op) {
  flush();
  if (!viewing_) return read_through(buf, n, offset, op);
  size_t done = read_view(buf, n, offset);
  // Past the view lies only what the file holds beyond its first bytes.
  if (done < n && offset + done >= view_.size() && view_.size() < file_len_)
    done += read_through(static_cast<uint8_t*>(buf) + done, n - done, offset + done, op);
  return done;
}

size_t DataFile::read_view(void* buf, size_t n, uint64_t at) const {
  if (at >= view_.size()) return 0;
  const size_t take = static_cast<size_t>(std::min<uint64_t>(n, view_.size() - at));
  std::memcpy(buf, view_.data() + at, take);
  return take;
}

bool DataFile::view_holds(const void* buf, size_t n, uint64_t at) const {
  return at + n <= view_.size() && std::memcmp(view_.data() + at, buf, n) == 0;
}

void DataFile::update_view(const void* buf, size_t n, uint64_t at) {
  file_len_ = std::max(file_len_, at + n);
  const uint64_t size = std::min(file_len_, view_most_);
  // A write past the end leaves a hole that reads as zero bytes.
  if (size > view_.size()) view_.resize(static_cast<size_t>(size), 0);
  if (at < size) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n, size - at));
    std::memcpy(view_.data() + at, buf, take);
  }
}

void DataFile::keep_view(uint64_t most) {
  flush();
  drop_read_ahead();
  write_behind_ = false;
  struct stat st;
  if (::fstat(fd_, &st) != 0) throw IoError{'r', kind_};
  file_len_ = static_cast<uint64_t>(st.st_size);
  view_most_ = most;
  view_.assign(static_cast<size_t>(std::min(file_len_, most)), 0);
  // The file may be shorter than it said; the view holds what is there.
  view_.resize(read_through(view_.data(), view_.size(), 0, 'r'));
  if (view_.size() < std::min(file_len_, most)) file_len_ = view_.size();
  viewing_ = true;
}

void DataFile::write_at(uint64_t offset, const void* buf, size_t n, char op) {
  if (n == 0) return;
  flush();
  drop_read_ahead();
  streak_ = 0;
  if (viewing_ && view_holds(buf, n, offset)) return;
  write_through(buf, n, offset, op);
  if (viewing_) update_view(buf, n, offset);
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
    // The view knows what the file holds here: a write of those very bytes
    // would change nothing, and is left out.
    if (!viewing_ || !view_holds(buf, n, pos_)) {
      write_through(buf, n, pos_, op);
      if (viewing_) update_view(buf, n, pos_);
    }
    pos_ += n;
    return;
  }
  if (wbuf_len_ && wbuf_at_ + wbuf_len_ != pos_) flush();
  if (wbuf_len_ + n > kBuf) flush();
  if (n >= kBuf) {
    write_through(buf, n, pos_, op);
    pos_ += n;
    start_writeback(pos_);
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
  start_writeback(wbuf_at_ + n);
}

void DataFile::start_writeback(uint64_t end) {
#if defined(__linux__)
  // A file written in sequence is flushed to disk when it is closed. Each
  // full stretch starts on its way to the disk at once, so that the disk
  // works while the program goes on, and the final flush finds little left.
  // Only a hint: its failure changes nothing, the final flush reports.
  constexpr uint64_t kStretch = 8u << 20;
  if (end < kicked_ + kStretch) return;
  ::sync_file_range(fd_, static_cast<off_t>(kicked_), static_cast<off_t>(end - kicked_),
                    SYNC_FILE_RANGE_WRITE);
  kicked_ = end;
#else
  (void)end;
#endif
}

void DataFile::sync() {
  flush();
  if (fd_ >= 0 && ::fsync(fd_) != 0) throw IoError{'w', kind_};
}

void DataFile::start_sync() {
  flush();
#if defined(__linux__)
  if (fd_ >= 0) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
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

// RecordWindow --------------------------------------------------------

RecordWindow::RecordWindow(DataFile& file, uint32_t record_size, uint32_t records)
    : file_(file), size_(record_size), capacity_(records),
      bytes_(static_cast<size_t>(record_size) * records), opened_(file.opened()) {}

RecordWindow::~RecordWindow() {
  // Only into the file the window was made for: the slot may have been
  // closed and opened on another file since (the dir and dir2 files share
  // theirs).
  if (dirty_hi_ > dirty_lo_ && file_.is_open() && file_.opened() == opened_) {
    try {
      flush();
    } catch (const IoError&) {
    }
  }
}

uint64_t RecordWindow::offset_of(uint16_t n, char op) const {
  // Record numbers are signed 16-bit, as in record_seek.
  if (static_cast<int16_t>(n) <= 0) throw IoError{op, file_.kind()};
  return static_cast<uint64_t>(n - 1) * size_;
}

void RecordWindow::read(uint16_t n, uint8_t* out, char op) {
  if (n == 0) return;  // the end of the file: no record there
  const uint64_t at = offset_of(n, 's');
  if (!holds(n)) {
    flush();
    first_ = static_cast<uint32_t>((n - 1) / capacity_ * capacity_ + 1);
    valid_ = 0;
    valid_ = file_.read_at(at - static_cast<uint64_t>(n - first_) * size_, bytes_.data(),
                           bytes_.size(), op);
  }
  const size_t idx = static_cast<size_t>(n - first_) * size_;
  if (idx < valid_) std::memcpy(out, bytes_.data() + idx, std::min<size_t>(size_, valid_ - idx));
}

void RecordWindow::write(uint16_t n, const uint8_t* in, char op) {
  if (n == 0) {  // an append, after the last whole record
    flush();
    first_ = 0;
    file_.seek_end(size_, 's');
    file_.write(in, size_, op);
    return;
  }
  const uint64_t at = offset_of(n, 's');
  if (holds(n)) {
    const size_t idx = static_cast<size_t>(n - first_) * size_;
    if (idx <= valid_) {
      std::memcpy(bytes_.data() + idx, in, size_);
      valid_ = std::max(valid_, idx + size_);
      dirty_lo_ = dirty_hi_ > dirty_lo_ ? std::min(dirty_lo_, idx) : idx;
      dirty_hi_ = std::max(dirty_hi_, idx + size_);
      return;
    }
  }
  flush();
  first_ = 0;
  file_.write_at(at, in, size_, op);
}

void RecordWindow::flush() {
  if (dirty_hi_ <= dirty_lo_) return;
  const size_t lo = dirty_lo_, hi = dirty_hi_;
  dirty_lo_ = dirty_hi_ = 0;
  file_.write_at(static_cast<uint64_t>(first_ - 1) * size_ + lo, bytes_.data() + lo, hi - lo, 'w');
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
  constexpr size_t kMost = 199;
  size_t i = 0;
  // The line is taken from the read-ahead buffer a run at a time: the run
  // ends at the first LF (kept) or ^Z (dropped), or where the line is full.
  for (;;) {
    std::span<const uint8_t> ahead = mb_fd.buffered('r');
    // The end of the file inside a text ends it as its ^Z would.
    if (ahead.empty()) break;
    const size_t take = std::min(ahead.size(), kMost - i);
    const uint8_t* p = ahead.data();
    size_t run = take;
    if (const void* lf = std::memchr(p, '\n', run))
      run = static_cast<size_t>(static_cast<const uint8_t*>(lf) - p) + 1;
    if (const void* eot = std::memchr(p, 0x1A, run)) {
      const size_t k = static_cast<size_t>(static_cast<const uint8_t*>(eot) - p);
      std::memcpy(buf + i, p, k);
      i += k;
      mb_fd.consume(k + 1);
      break;
    }
    std::memcpy(buf + i, p, run);
    i += run;
    mb_fd.consume(run);
    if (p[run - 1] == '\n' || i == kMost) {
      buf[i] = '\0';
      len = i;
      return 0;
    }
  }
  buf[i] = '\0';
  len = i;
  return 1;
}

uint64_t Store::mb_copy_text(DataFile& to) {
  uint64_t copied = 0;
  for (;;) {
    std::span<const uint8_t> ahead = mb_fd.buffered('r');
    if (ahead.empty()) return copied;
    const void* eot = std::memchr(ahead.data(), 0x1A, ahead.size());
    const size_t run = eot ? static_cast<size_t>(static_cast<const uint8_t*>(eot) - ahead.data())
                           : ahead.size();
    to.write(ahead.data(), run, 'w');
    copied += run;
    if (eot) {
      mb_fd.consume(run + 1);
      return copied;
    }
    mb_fd.consume(run);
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
namespace {

// Record numbers are signed 16-bit, so no pass can reach a record beyond
// 32767: a larger file ends the run as the seek to that record would, and
// before anything is changed, instead of a count that wraps and lets a
// pass rebuild the file from a few records.
uint16_t record_count(const DataFile& f, int64_t len, uint32_t size) {
  if (len < 0) return 0;
  const int64_t count = len / size;
  if (count > 32767) throw IoError{'s', f.kind()};
  return static_cast<uint16_t>(count);
}

}  // namespace

uint16_t Store::dir_count() {
  return record_count(dir_fd, dir_fd.length(), DirRecord::kSize);
}

void Store::wp_open() {
  wp_fd.open(cfg.wp_path, DataFile::Mode::kKeep);
  wp_fd.keep_view(uint64_t{32767} * WpRecord::kSize);
}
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
  return record_count(wp_fd, wp_fd.length(), WpRecord::kSize);
}

}  // namespace bbs
