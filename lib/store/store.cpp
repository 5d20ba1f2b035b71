// The store's file handles, and the converter's file slots.
#include "store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

namespace bbs {

namespace {

// Record numbers are signed 16-bit, so no pass can reach a record beyond
// 32767: a larger file ends the run as the seek to that record would, and
// before anything is changed, instead of a count that wraps and lets a
// pass rebuild the file from a few records.
uint16_t record_count(const DataFile& f, int64_t len, uint32_t size) {
  const int64_t count = len / size;
  if (count > 32767) throw IoError(IoOp::kSeek, f.kind(), f.path(), EFBIG);
  return static_cast<uint16_t>(count);
}

uint64_t copy_text_to_eot(DataFile& mb, DataFile& to) {
  uint64_t copied = 0;
  for (;;) {
    std::span<const uint8_t> ahead = mb.buffered();
    if (ahead.empty()) return copied;
    const void* eot = std::memchr(ahead.data(), 0x1A, ahead.size());
    const size_t run =
        eot ? static_cast<size_t>(static_cast<const uint8_t*>(eot) - ahead.data())
            : ahead.size();
    to.write(ahead.data(), run);
    copied += run;
    if (eot) {
      mb.consume(run + 1);
      return copied;
    }
    mb.consume(run);
  }
}

}  // namespace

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

template <class Record>
RecordFile<Record>::RecordFile(Store& store, const std::string& path, FileKind kind,
                               uint64_t view_most)
    : store_(&store), file_(std::make_unique<DataFile>(kind)) {
  store.open_data(*file_, path, DataFile::Mode::kKeep);
  if (view_most != 0) file_->keep_view(view_most);
}

template <class Record>
uint16_t RecordFile<Record>::count() {
  return record_count(*file_, file_->length(), Record::kSize);
}

template <class Record>
Record RecordFile<Record>::read(uint16_t n) {
  Store::record_seek(*file_, n, Record::kSize);
  Record rec;
  file_->read(rec.bytes.data(), Record::kSize);
  return rec;
}

template <class Record>
void RecordFile<Record>::write(uint16_t n, const Record& rec) {
  Store::record_seek(*file_, n, Record::kSize);
  write_next(rec);
}

template <class Record>
void RecordFile<Record>::write_next(const Record& rec) {
  written_ = true;
  file_->write(rec.bytes.data(), Record::kSize);
}

template <class Record>
void RecordFile<Record>::close() {
  const std::string path = file_->path();
  file_->close();
  if (written_)
    store_->watch.after_own_write(path);
  else
    store_->watch.after_open(path);
}

template class RecordFile<DirRecord>;
template class RecordFile<WpRecord>;

MbText::MbText(Store& store)
    : store_(&store), file_(std::make_unique<DataFile>(FileKind::kMb)) {
  store.open_data(*file_, store.cfg.mb_path, DataFile::Mode::kKeep);
}
uint64_t MbText::copy_text(DataFile& to) { return copy_text_to_eot(*file_, to); }
void MbText::close() {
  file_->close();
  store_->watch.after_open(store_->cfg.mb_path);
}

WorkFile::WorkFile(const std::string& path)
    : file_(std::make_unique<DataFile>(FileKind::kTemp)) {
  file_->open(path, DataFile::Mode::kEmpty);
  file_->set_write_behind(true);
}

void Store::temp_open() {
  temp_fd.open(cfg.temp_path, DataFile::Mode::kEmpty);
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

uint64_t Store::mb_copy_text(DataFile& to) { return copy_text_to_eot(mb_fd, to); }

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
