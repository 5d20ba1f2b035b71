// The store's file slots and their record and line operations.
#include "store.h"

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

namespace bbs {

void Store::record_seek(DataFile& f, uint16_t n, uint32_t size) {
  if (n == 0) {
    f.seek_end(size);
    return;
  }
  // Record numbers are taken as signed 16-bit: 32768 and above lie before
  // the start of the file and cannot be reached.
  int64_t signed_n = static_cast<int16_t>(n);
  f.seek((signed_n - 1) * static_cast<int64_t>(size));
}

void Store::open_data(DataFile& f, const std::string& path, DataFile::Mode mode) {
  f.open(path, mode);
  if (f.created() && on_created) on_created(path);
}

void Store::open_work(DataFile& f, const std::string& path) {
  f.open(path, DataFile::Mode::kNew);
  for (MadeFile& m : made_)
    if (m.path == path) {
      m.dev = f.device();
      m.ino = f.inode();
      return;
    }
  made_.push_back({path, f.device(), f.inode()});
}

std::optional<std::string> Store::foreign_work(
    const std::vector<std::string>& paths) const {
  for (const std::string& p : paths)
    for (const MadeFile& m : made_) {
      if (m.path != p) continue;
      struct stat st;
      if (::lstat(p.c_str(), &st) != 0 || st.st_dev != m.dev || st.st_ino != m.ino)
        return p;
    }
  return std::nullopt;
}

void Store::temp_open() {
  open_work(temp_fd, cfg.temp_path);
  temp_fd.set_write_behind(true);
}
void Store::temp_close() { temp_fd.close(/*sync=*/true); }
void Store::temp_write(const char* text) { temp_fd.write(text, std::strlen(text)); }
void Store::temp_append(const void* bytes, size_t n) {
  // The temp file is only ever written straight through, so its position
  // is its end.
  temp_fd.write(bytes, n);
}

void Store::mb_open() { open_data(mb_fd, cfg.mb_path, DataFile::Mode::kKeep); }
void Store::mb_close() { mb_fd.close(); }
void Store::mb_seek(uint32_t offset) { mb_fd.seek(offset); }
void Store::mb_write(const void* buf, uint16_t n) { mb_fd.write(buf, n); }

int Store::mb_gets(char* buf, size_t& len) {
  constexpr size_t kMost = 199;
  size_t i = 0;
  // The line is taken from the read-ahead buffer a run at a time: the run
  // ends at the first LF (kept) or ^Z (dropped), or where the line is full.
  for (;;) {
    std::span<const uint8_t> ahead = mb_fd.buffered();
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
    std::span<const uint8_t> ahead = mb_fd.buffered();
    if (ahead.empty()) return copied;
    const void* eot = std::memchr(ahead.data(), 0x1A, ahead.size());
    const size_t run =
        eot ? static_cast<size_t>(static_cast<const uint8_t*>(eot) - ahead.data())
            : ahead.size();
    to.write(ahead.data(), run);
    copied += run;
    if (eot) {
      mb_fd.consume(run + 1);
      return copied;
    }
    mb_fd.consume(run);
  }
}

void Store::dir_open() { open_data(dir_fd, cfg.dir_path, DataFile::Mode::kKeep); }
void Store::dir2_open() { open_data(dir_fd, cfg.dir2_path, DataFile::Mode::kKeep); }
void Store::dir_close() { dir_fd.close(); }
void Store::dir_seek(uint16_t n) { record_seek(dir_fd, n, DirRecord::kSize); }
void Store::dir_read(uint16_t n) {
  dir_seek(n);
  dir_fd.read(dir_rec.bytes.data(), DirRecord::kSize);
}
void Store::dir_write(uint16_t n) {
  dir_seek(n);
  dir_fd.write(dir_rec.bytes.data(), DirRecord::kSize);
}
namespace {

// Record numbers are signed 16-bit, so no pass can reach a record beyond
// 32767: a larger file ends the run as the seek to that record would, and
// before anything is changed, instead of a count that wraps and lets a
// pass rebuild the file from a few records.
uint16_t record_count(const DataFile& f, int64_t len, uint32_t size) {
  if (len < 0) return 0;
  const int64_t count = len / size;
  if (count > 32767) throw IoError(IoOp::kSeek, f.kind(), f.path(), EFBIG);
  return static_cast<uint16_t>(count);
}

}  // namespace

uint16_t Store::dir_count() {
  return record_count(dir_fd, dir_fd.length(), DirRecord::kSize);
}

void Store::wp_open() {
  open_data(wp_fd, cfg.wp_path, DataFile::Mode::kKeep);
  wp_fd.keep_view(uint64_t{32767} * WpRecord::kSize);
}
void Store::wp_close() { wp_fd.close(); }
void Store::wp_seek(uint16_t n) { record_seek(wp_fd, n, WpRecord::kSize); }
void Store::wp_read(uint16_t n) {
  wp_seek(n);
  wp_fd.read(wp_rec.bytes.data(), WpRecord::kSize);
}
void Store::wp_write() { wp_fd.write(wp_rec.bytes.data(), WpRecord::kSize); }
uint16_t Store::wp_count() {
  return record_count(wp_fd, wp_fd.length(), WpRecord::kSize);
}

}  // namespace bbs
