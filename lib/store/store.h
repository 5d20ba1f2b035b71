// The files of one run's store: typed handles on dir, dir2, mb and the
// White Pages and on the run's work files, which keep the run's watch up
// to date as they close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "background.h"
#include "config.h"
#include "data_file.h"
#include "dates.h"
#include "record_window.h"
#include "records.h"
#include "store_watch.h"
#include "switch_files.h"
#include "switch_marker.h"
#include "work_files.h"

namespace bbs {

class Store;

/// What every handle on a store file holds: the file, opened as it is or
/// emptied (kEmpty) to be written anew from its start in sequence,
/// gathered, and whether the run wrote it, which closing tells the run's
/// watch.
class StoreHandle {
 public:
  uint64_t position() const { return file_->position(); }
  /// Starts what was written on its way to disk (DataFile::start_sync).
  void start_sync() { file_->start_sync(); }
  /// The same by the store's second thread for what was written so far
  /// (the gathered bytes go on gathering), while the run goes on with the
  /// open file (a commit that follows flushes it and finds it done).
  void start_sync_meanwhile();
  /// Closes the file, flushed to disk first with `sync`: a file the run
  /// wrote (or emptied) counts as its own write, one it only read may have
  /// been created by the open.
  void close(bool sync = false);

 protected:
  StoreHandle(Store& store, const std::string& path, FileKind kind, DataFile::Mode mode);
  StoreHandle(StoreHandle&&) noexcept = default;
  StoreHandle& operator=(StoreHandle&&) noexcept = default;
  ~StoreHandle() = default;

  Store* store_;
  std::unique_ptr<DataFile> file_;
  bool written_;
};

/// An open record file of the store (dir, dir2, the White Pages): records
/// by number (1 to 32767; 0 is after the last whole record), by value.
template <class Record>
class RecordFile : public StoreHandle {
 public:
  RecordFile(Store& store, const std::string& path, FileKind kind,
             DataFile::Mode mode = DataFile::Mode::kKeep);

  /// The whole records, at most 32767 (a longer file is a seek error with
  /// EFBIG: no record number reaches beyond).
  uint16_t count();
  /// Record n; of a record beyond the end only the bytes there are read
  /// into a cleared record.
  Record read(uint16_t n);
  void write(uint16_t n, const Record& rec);
  /// The same through a window over this file.
  Record read(RecordWindow& w, uint16_t n) {
    Record rec;
    w.read(n, rec.bytes.data());
    return rec;
  }
  void write(RecordWindow& w, uint16_t n, const Record& rec) {
    written_ = true;
    w.write(n, rec.bytes.data());
  }
  /// Writes at the current position (after read(), the next record).
  void write_next(const Record& rec);
  /// Writes whole records, back to back, from record `first` (1 to 32767)
  /// on, in one call.
  void write_records(uint16_t first, std::span<const uint8_t> bytes);
  DataFile& file() { return *file_; }
};

/// The open message base: texts read from an offset up to their ^Z, or,
/// emptied, written anew.
class MbText : public StoreHandle {
 public:
  MbText(Store& store, DataFile::Mode mode);
  void seek(uint32_t offset) { file_->seek(offset); }
  /// The file's length in bytes.
  int64_t length() { return file_->length(); }
  /// Copies the text at the current position, up to the ^Z that ends it
  /// (read, not copied) or the end of the file, to the end of `to`.
  /// Returns the number of bytes copied.
  uint64_t copy_text(DataFile& to);
  /// The run reads the texts once, mostly in order, and then replaces the
  /// file: the kernel may forget the pages behind the reading as it goes
  /// (a hint, given by the store's second thread), which otherwise all go
  /// at once when the old file is removed.
  void read_once();
  /// Writes at the current position: in an emptied message base, after
  /// what was written before.
  void append(const void* bytes, size_t n) {
    written_ = true;
    file_->write(bytes, n);
  }

 private:
  bool read_once_ = false;
  uint64_t forgotten_ = 0;  // the pages before this offset were let go
};

/// The digest of a work file's bytes, taken as they are written, which
/// spares the commit a second read of a whole message base. It answers
/// only for a file written from its start to its end in order.
class WrittenDigest final : public WriteObserver {
 public:
  /// The bytes past the first few megabytes are digested by `background`,
  /// which reads them again from the open file `fd` (from the cache, while
  /// the run goes on).
  WrittenDigest(Background& background, int fd) : background_(background), fd_(fd) {}
  void wrote(const uint8_t* p, size_t n, uint64_t at) override;
  /// The digest of the file's bytes if it holds `size` bytes, all written
  /// in order; none otherwise. Only once the background has done its work.
  std::optional<uint64_t> of(int64_t size) const;

 private:
  void add_from_file(uint64_t at, size_t n);

  Background& background_;
  int fd_;
  uint64_t next_ = 0;
  bool in_order_ = true;
  bool handed_ = false;  // the digest went to the background
  // The background's once handed over.
  RecordDigest digest_;
  bool unread_ = false;  // a read failed or came short
};

/// A work file of the run, made anew (whatever had its name, a file of a
/// stopped run or of another run at work where no lock holds, loses the
/// name) and written straight through; closing it puts it on disk. The
/// run's WorkFiles registry removes it on every way out until it is
/// committed.
class WorkFile {
 public:
  /// With the hints about the file and its digest given by `background`.
  WorkFile(const std::string& path, Background& background);
  WorkFile(WorkFile&&) noexcept = default;
  WorkFile& operator=(WorkFile&&) noexcept = default;
  void append(const void* bytes, size_t n) { file_->write(bytes, n); }
  template <class Record>
  void append(const Record& rec) {
    file_->write(rec.bytes.data(), Record::kSize);
  }
  DataFile& file() { return *file_; }
  /// Writes out and flushes to disk.
  void close() { file_->close(/*sync=*/true); }
  /// The file made, by device and inode.
  dev_t device() const { return file_->device(); }
  ino_t inode() const { return file_->inode(); }
  /// What has been written, digested.
  std::shared_ptr<const WrittenDigest> written() const { return written_; }

 private:
  // The digest outlives the file, whose close waits for the background's
  // work on it.
  std::shared_ptr<WrittenDigest> written_;
  std::unique_ptr<DataFile> file_;
};

/// The files of one run: handles on the store's files, the names of a
/// switch's work files, the registry that owns them, and what the run read
/// (the watch).
class Store {
 public:
  Store(const Config& cfg, const Clock& clock)
      : cfg(cfg), clock(clock), switch_files(bbs::switch_files(cfg)) {}

  /// The run's second thread: it goes last, after every file that hands
  /// it work.
  Background background;

  const Config& cfg;
  const Clock& clock;
  /// The switch's names, for the configuration as the run has it.
  const SwitchFiles switch_files;
  /// The program of the run, which a switch marker names; none: unnamed.
  std::string program;

  RecordFile<DirRecord> open_dir() { return {*this, cfg.dir_path, FileKind::kDir}; }
  RecordFile<DirRecord> open_dir2() { return {*this, cfg.dir2_path, FileKind::kDir}; }
  /// The White Pages, read through the read-ahead: every pass reads them
  /// in order, and the converter's learning holds their records itself.
  RecordFile<WpRecord> open_wp() { return {*this, cfg.wp_path, FileKind::kWp}; }
  MbText open_mb() { return {*this, DataFile::Mode::kKeep}; }
  /// dir, mb and the White Pages emptied, to be written anew from the
  /// start (the converter's 0.70 files).
  RecordFile<DirRecord> empty_dir() {
    return {*this, cfg.dir_path, FileKind::kDir, DataFile::Mode::kEmpty};
  }
  MbText empty_mb() { return {*this, DataFile::Mode::kEmpty}; }
  RecordFile<WpRecord> empty_wp() {
    return {*this, cfg.wp_path, FileKind::kWp, DataFile::Mode::kEmpty};
  }
  /// A work file made for this run, its identity kept, so that a commit
  /// never takes a file that another run made under the same name.
  WorkFile make_work(const std::string& path);
  /// The first of these work files whose name no longer leads to the file
  /// this run made; none when each does or was not made by this run.
  std::optional<std::string> foreign_work(const std::vector<std::string>& paths) const;
  /// The digest of the bytes of the work file `path` as this run wrote
  /// them, when it wrote them all in order and the file at `path` (device
  /// and inode) still is that file and holds `size` bytes; none otherwise.
  std::optional<uint64_t> written_digest(const std::string& path, const FileStamp& now);

  /// The files this run read, to tell before each commit whether someone
  /// else wrote them meanwhile.
  StoreWatch watch;

  /// The run's work files: armed by the session for a run that builds
  /// them, and what the switch protocol removes them through.
  WorkFiles work_files;

  /// Told the path of each data file (dir, dir2, mb, WP) that an open
  /// creates because it was missing, right after the open: the program
  /// names it.
  std::function<void(const std::string& path)> on_created;

  /// Positions f at record n (0 = after the last whole record).
  static void record_seek(DataFile& f, uint16_t n, uint32_t size);

 private:
  struct MadeFile {
    std::string path;
    dev_t dev;
    ino_t ino;
    std::shared_ptr<const WrittenDigest> written;
  };
  std::vector<MadeFile> made_;  // the work files this run made
  friend class StoreHandle;
  /// Opens a data file of the store for a handle and tells on_created when
  /// the open created the file. An emptied file (kEmpty) is written anew
  /// in sequence, gathered; the open itself counts as the run's write.
  void open_data(DataFile& f, const std::string& path, DataFile::Mode mode);
};

}  // namespace bbs
