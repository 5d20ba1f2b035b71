// The files of one run's store: typed handles on dir, dir2, mb and the
// White Pages and on the run's work files, which keep the run's watch up
// to date as they close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "data_file.h"
#include "dates.h"
#include "record_window.h"
#include "records.h"
#include "store_watch.h"
#include "switch_files.h"

namespace bbs {

class Store;

/// An open record file of the store (dir, dir2, the White Pages): records
/// by number (1 to 32767; 0 is after the last whole record), by value.
/// Closing it tells the run's watch what the run did to it.
template <class Record>
class RecordFile {
 public:
  RecordFile(Store& store, const std::string& path, FileKind kind,
             uint64_t view_most = 0);
  RecordFile(RecordFile&&) noexcept = default;
  RecordFile& operator=(RecordFile&&) noexcept = default;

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
  DataFile& file() { return *file_; }
  /// Closes the file: a file the run wrote in place counts as its own
  /// write, one it only read may have been created by the open.
  void close();

 private:
  Store* store_;
  std::unique_ptr<DataFile> file_;
  bool written_ = false;
};

/// The open message base: texts read from an offset up to their ^Z.
class MbText {
 public:
  explicit MbText(Store& store);
  MbText(MbText&&) noexcept = default;
  MbText& operator=(MbText&&) noexcept = default;
  void seek(uint32_t offset) { file_->seek(offset); }
  /// Copies the text at the current position, up to the ^Z that ends it
  /// (read, not copied) or the end of the file, to the end of `to`.
  /// Returns the number of bytes copied.
  uint64_t copy_text(DataFile& to);
  void close();

 private:
  Store* store_;
  std::unique_ptr<DataFile> file_;
};

/// A work file of the run, made anew (whatever had its name, a file of a
/// stopped run or of another run at work where no lock holds, loses the
/// name) and written straight through; closing it puts it on disk. The
/// run's WorkFiles registry removes it on every way out until it is
/// committed.
class WorkFile {
 public:
  explicit WorkFile(const std::string& path);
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

 private:
  std::unique_ptr<DataFile> file_;
};

/// The files of one run: handles on the store's files, the names of a
/// switch's work files, and what the run read (the watch).
class Store {
 public:
  Store(const Config& cfg, const Clock& clock)
      : cfg(cfg), clock(clock), switch_files(bbs::switch_files(cfg)) {}

  const Config& cfg;
  const Clock& clock;
  /// The switch's names, for the configuration as the run has it.
  const SwitchFiles switch_files;

  RecordFile<DirRecord> open_dir() { return {*this, cfg.dir_path, FileKind::kDir}; }
  RecordFile<DirRecord> open_dir2() { return {*this, cfg.dir2_path, FileKind::kDir}; }
  /// The White Pages with a view of their addressable records (at most
  /// 32767, about 4 MB), so that lookups cost no system call.
  RecordFile<WpRecord> open_wp() {
    return {*this, cfg.wp_path, FileKind::kWp, uint64_t{32767} * WpRecord::kSize};
  }
  MbText open_mb() { return MbText(*this); }
  /// A work file made for this run, its identity kept, so that a commit
  /// never takes a file that another run made under the same name.
  WorkFile make_work(const std::string& path);
  /// The first of these work files whose name no longer leads to the file
  /// this run made; none when each does or was not made by this run.
  std::optional<std::string> foreign_work(const std::vector<std::string>& paths) const;

  /// The files this run read, to tell before each commit whether someone
  /// else wrote them meanwhile.
  StoreWatch watch;

  /// Told the path of each data file (dir, dir2, mb, WP) that an open
  /// creates because it was missing, right after the open: the program
  /// names it.
  std::function<void(const std::string& path)> on_created;

  /// Opens a data file of the store and tells on_created when the open
  /// created the file.
  void open_data(DataFile& f, const std::string& path, DataFile::Mode mode);

  /// Positions f at record n (0 = after the last whole record).
  static void record_seek(DataFile& f, uint16_t n, uint32_t size);

 private:
  struct MadeFile {
    std::string path;
    dev_t dev;
    ino_t ino;
  };
  std::vector<MadeFile> made_;  // the work files this run made
};

}  // namespace bbs
