// The data-file slots of one run, one per file kind, with the record
// buffers and the line and record operations the programs share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "data_file.h"
#include "dates.h"
#include "record_window.h"
#include "records.h"
#include "store_watch.h"

namespace bbs {

/// The data-file slots and record buffers of one run.
class Store {
 public:
  Store(const Config& cfg, const Clock& clock) : cfg(cfg), clock(clock) {}

  const Config& cfg;
  const Clock& clock;

  DataFile temp_fd{FileKind::kTemp};
  DataFile mb_fd{FileKind::kMb};
  DataFile dir_fd{FileKind::kDir};  // the dir or the dir2 file, one at a time
  DataFile wp_fd{FileKind::kWp};
  DirRecord dir_rec;
  WpRecord wp_rec;
  /// The files this run read, to tell before each commit whether someone
  /// else wrote them meanwhile.
  StoreWatch watch;

  /// Told the path of each data file (dir, dir2, mb, WP) that an open
  /// creates because it was missing, right after the open: the program
  /// names it.
  std::function<void(const std::string& path)> on_created;

  /// Opens a data file into its slot and tells on_created when the open
  /// created the file.
  void open_data(DataFile& f, const std::string& path, DataFile::Mode mode);

  /// Opens a work file as a file of this run's own (kNew) and records its
  /// identity, so that a commit never takes a file that another run made
  /// under the same name (foreign_work).
  void open_work(DataFile& f, const std::string& path);
  /// The first of these work files whose name no longer leads to the file
  /// this run made; none when each does or was not made by this run.
  std::optional<std::string> foreign_work(const std::vector<std::string>& paths) const;

  /// Creates the temp file anew (open_work); closing it flushes it to disk.
  void temp_open();
  void temp_close();
  void temp_write(const char* text);
  /// Appends raw bytes (a record) at the end of the temp file ("wt").
  void temp_append(const void* bytes, size_t n);

  void mb_open();
  void mb_close();
  void mb_seek(uint32_t offset);
  /// One line of at most 199 bytes into buf (200 bytes or more), NUL
  /// terminated; its length, NUL bytes of the text included, in len.
  /// Returns 1 when a ^Z, or the end of the file, ended the text, else 0.
  int mb_gets(char* buf, size_t& len);
  void mb_write(const void* buf, uint16_t n);
  /// Copies the text at the current position of the mb file, up to the ^Z
  /// that ends it (read, not copied) or the end of the file, to the end of
  /// `to`; the same bytes that mb_gets would deliver piece by piece.
  /// Returns the number of bytes copied.
  uint64_t mb_copy_text(DataFile& to);

  void dir_open();
  void dir2_open();
  void dir_close();
  void dir_seek(uint16_t n);
  void dir_read(uint16_t n);
  void dir_write(uint16_t n);
  /// dir_read and dir_write through a window over dir_fd.
  void dir_read(RecordWindow& w, uint16_t n) { w.read(n, dir_rec.bytes.data()); }
  void dir_write(RecordWindow& w, uint16_t n) { w.write(n, dir_rec.bytes.data()); }
  uint16_t dir_count();

  /// Opens the WP file and keeps a view of its addressable records (at
  /// most 32767, about 4 MB), so that lookups cost no system call.
  void wp_open();
  void wp_close();
  void wp_seek(uint16_t n);
  void wp_read(uint16_t n);
  void wp_write();
  uint16_t wp_count();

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
