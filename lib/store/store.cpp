// The store's file handles.
#include "store.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "store_owner.h"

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
  if (f.created()) {
    // A missing file is made as the store's other files are: the BBS's user
    // must be able to write it.
    if (const std::optional<FileOwner> o = owner_for_new(cfg, path, /*created=*/true))
      f.give_owner(*o);
    if (on_created) on_created(path);
  }
  if (mode == DataFile::Mode::kEmpty) {
    f.set_write_behind(true);
    f.reserve_ahead();
  }
}

StoreHandle::StoreHandle(Store& store, const std::string& path, FileKind kind,
                         DataFile::Mode mode)
    : store_(&store),
      file_(std::make_unique<DataFile>(kind)),
      written_(mode == DataFile::Mode::kEmpty) {
  store.open_data(*file_, path, mode);
}

void StoreHandle::close(bool sync) {
  const std::string path = file_->path();
  file_->close(sync);
  if (written_)
    store_->watch.after_own_write(path);
  else
    store_->watch.after_open(path);
}

template <class Record>
RecordFile<Record>::RecordFile(Store& store, const std::string& path, FileKind kind,
                               DataFile::Mode mode)
    : StoreHandle(store, path, kind, mode) {}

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
void RecordFile<Record>::write_records(uint16_t first, std::span<const uint8_t> bytes) {
  written_ = true;
  file_->write_at(uint64_t{first - 1u} * Record::kSize, bytes.data(), bytes.size());
}

template class RecordFile<DirRecord>;
template class RecordFile<WpRecord>;

MbText::MbText(Store& store, DataFile::Mode mode)
    : StoreHandle(store, store.cfg.mb_path, FileKind::kMb, mode) {}
uint64_t MbText::copy_text(DataFile& to) {
  const uint64_t copied = copy_text_to_eot(*file_, to);
  // The pages go a stretch at a time, and only those wholly behind the
  // reading: the next text mostly starts where this one ended.
  constexpr uint64_t kStretch = 8u << 20;
  const uint64_t at = file_->position();
  if (read_once_ && at >= forgotten_ + kStretch) {
    file_->forget_cached(forgotten_, at);
    forgotten_ = at;
  }
  return copied;
}

void StoreHandle::start_sync_meanwhile() {
  file_->use_background(&store_->background);
  file_->start_sync_written();
}

void MbText::read_once() {
  read_once_ = true;
  forgotten_ = 0;
  file_->use_background(&store_->background);
}

void WrittenDigest::wrote(const uint8_t* p, size_t n, uint64_t at) {
  if (!in_order_ || at != next_) {
    in_order_ = false;
    return;
  }
  next_ += n;
  // A small file is digested at once (a few hundred microseconds); a larger
  // one, a message base, by the second thread from there on. Its jobs
  // follow this thread's adds, so the bytes are taken in order.
  constexpr uint64_t kAtOnce = 4u << 20;
  if (next_ <= kAtOnce && !handed_) {
    digest_.add(p, n);
    return;
  }
  handed_ = true;
  background_.post([this, at, n] { add_from_file(at, n); });
}

void WrittenDigest::add_from_file(uint64_t at, size_t n) {
  uint8_t buf[64 * 1024];
  while (n > 0 && !unread_) {
    const ssize_t got =
        ::pread(fd_, buf, std::min(n, sizeof buf), static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      unread_ = true;  // the commit reads the file itself, and reports
      return;
    }
    digest_.add(buf, static_cast<size_t>(got));
    at += static_cast<uint64_t>(got);
    n -= static_cast<size_t>(got);
  }
}

std::optional<uint64_t> WrittenDigest::of(int64_t size) const {
  if (!in_order_ || unread_ || size < 0 || static_cast<uint64_t>(size) != next_)
    return std::nullopt;
  return digest_.value();
}

WorkFile::WorkFile(const std::string& path, Background& background)
    : file_(std::make_unique<DataFile>(FileKind::kTemp)) {
  file_->use_background(&background);
  file_->open(path, DataFile::Mode::kNew);
  file_->set_write_behind(true);
  file_->reserve_ahead();
  written_ = std::make_shared<WrittenDigest>(background, file_->descriptor());
  file_->observe_writes(written_.get());
}

WorkFile Store::make_work(const std::string& path) {
  WorkFile f(path, background);
  for (MadeFile& m : made_)
    if (m.path == path) {
      m.dev = f.device();
      m.ino = f.inode();
      m.written = f.written();
      return f;
    }
  made_.push_back({path, f.device(), f.inode(), f.written()});
  return f;
}

std::optional<uint64_t> Store::written_digest(const std::string& path,
                                              const FileStamp& now) {
  background.wait();
  for (const MadeFile& m : made_)
    if (m.path == path && now.exists && now.ino == m.ino && m.written)
      return m.written->of(now.size);
  return std::nullopt;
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

}  // namespace bbs
