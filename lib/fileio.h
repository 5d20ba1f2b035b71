// Access to the BBS data files, one slot per file kind, and the uniform I/O
// error report. A failed operation throws IoError, which the program's main
// turns into the report and exit code 16; callers hold no error paths.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

#include "config.h"
#include "dates.h"
#include "records.h"

namespace bbs {

/// An IoCode: the operation letter (o c r w s, and n for a rename) and the
/// FileKind letter (t j m d w b o C M I H F G).
struct IoError {
  char op;
  char kind;
};

/// The exact report: BEL, "File I/O error:  ", operation, kind, LF,
/// "Abort end. ".
std::string io_error_report(IoError e);

/// One raw data file with positional I/O. Reads go through a read-ahead
/// buffer that is dropped at every seek and write; writes can be gathered
/// in a buffer that goes out before any other operation on the file; and
/// the first bytes of the file can be kept in a view that every write
/// updates as it goes to the file.
class DataFile {
 public:
  explicit DataFile(char kind) : kind_(kind) {}
  ~DataFile();
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  enum class Mode { kKeep, kEmpty, kReadOnly };
  /// Opens or throws IoError{'o', kind}. kKeep and kEmpty create the file.
  void open(const std::string& path, Mode mode);
  /// Writes out, optionally flushes to disk, and closes; throws on failure.
  void close(bool sync = false);
  /// Closes without reporting anything (error paths).
  void discard() noexcept;
  bool is_open() const { return fd_ >= 0; }
  /// Counts the opens of this slot, so that a holder of data for one open
  /// file can tell whether the slot still holds that file.
  uint64_t opened() const { return opened_; }
  int fd() const { return fd_; }
  char kind() const { return kind_; }

  /// Gather sequential writes (only for files that nothing reads back while
  /// they are being written).
  void set_write_behind(bool on) { write_behind_ = on; }

  uint64_t position() const { return pos_; }
  /// Moves to a byte offset; a negative offset is a seek failure.
  void seek(int64_t offset, char op = 's');
  /// Moves to the end of the last whole record of `record_size` bytes.
  void seek_end(uint32_t record_size, char op = 's');
  /// Length in bytes, or -1 when it cannot be taken.
  int64_t length();

  /// Reads up to n bytes; fewer at the end of the file. Throws {op, kind}.
  size_t read(void* buf, size_t n, char op = 'r');
  /// Next byte, or -1 at the end of the file. Throws {op, kind}.
  int read_byte(char op = 'r') {
    if (rbuf_pos_ < rbuf_len_) {
      ++pos_;
      return rbuf_[rbuf_pos_++];
    }
    return refill_and_read(op);
  }
  /// The bytes read ahead from the current position, refilled when none
  /// are left; empty at the end of the file. Throws {op, kind}.
  std::span<const uint8_t> buffered(char op = 'r');
  /// Moves the position past the first n bytes that buffered() showed.
  void consume(size_t n) {
    rbuf_pos_ += n;
    pos_ += n;
  }
  /// Writes all n bytes or throws {op, kind}.
  void write(const void* buf, size_t n, char op = 'w');
  /// Reads up to n bytes at a byte offset without moving the position;
  /// fewer at the end of the file. Throws {op, kind}.
  size_t read_at(uint64_t offset, void* buf, size_t n, char op = 'r');
  /// Writes all n bytes at a byte offset without moving the position.
  void write_at(uint64_t offset, const void* buf, size_t n, char op = 'w');

  /// Keeps the first `most` bytes of the file in memory from now until the
  /// file is closed. Reads there are served from memory; every write still
  /// goes straight to the file and is copied into the view as well, so the
  /// two never differ. A write of the bytes the view already holds there
  /// changes nothing and makes no call. Ends write-behind.
  void keep_view(uint64_t most);

  /// Writes out gathered bytes; throws {'w', kind}.
  void flush();
  /// Flushes the file's data to disk; throws {'w', kind}.
  void sync();

 private:
  int refill_and_read(char op);
  bool refill(char op);
  void drop_read_ahead() {
    rbuf_len_ = rbuf_pos_ = 0;
  }
  void write_through(const void* buf, size_t n, uint64_t at, char op);
  size_t read_through(void* buf, size_t n, uint64_t at, char op);
  void start_writeback(uint64_t end);
  size_t read_view(void* buf, size_t n, uint64_t at) const;
  void update_view(const void* buf, size_t n, uint64_t at);
  bool view_holds(const void* buf, size_t n, uint64_t at) const;
  void drop_view() {
    viewing_ = false;
    view_ = {};
  }

  char kind_;
  int fd_ = -1;
  uint64_t opened_ = 0;
  uint64_t pos_ = 0;
  bool write_behind_ = false;
  static constexpr size_t kBuf = 64 * 1024;
  static constexpr size_t kFirstAhead = 8 * 1024;
  size_t ahead_ = kFirstAhead;  // bytes the next refill asks for
  uint8_t* rbuf_ = nullptr;
  size_t rbuf_len_ = 0, rbuf_pos_ = 0;
  uint8_t* wbuf_ = nullptr;
  size_t wbuf_len_ = 0;
  unsigned streak_ = 0;  // reads since the last write or move
  uint64_t wbuf_at_ = 0;
  uint64_t kicked_ = 0;  // gathered writes before this offset are on their way to disk
  // The view: [0, view_.size()) of the file, which is min(file_len_, view_most_).
  bool viewing_ = false;
  std::vector<uint8_t> view_;
  uint64_t view_most_ = 0;
  uint64_t file_len_ = 0;

 public:
  /// Writes out gathered bytes and starts all the file's data on its way to
  /// disk without waiting for it: only a hint, whose failure changes
  /// nothing (sync() and close(true) wait and report). A program that
  /// flushes its files when it ends keeps the disk busy meanwhile.
  void start_sync();
};

/// Consecutive records of one record file, read with one call and written
/// back with one, for passes that read and rewrite record after record.
/// The window holds records [first, first + capacity), aligned on multiples
/// of the capacity, so walks in either direction move whole windows. It is
/// written out before another window is read and by flush(); while it is in
/// use, every access to the file goes through it.
class RecordWindow {
 public:
  static constexpr uint32_t kRecords = 128;
  RecordWindow(DataFile& file, uint32_t record_size, uint32_t records = kRecords);
  /// On an error path: what was changed still goes to the file if it can.
  ~RecordWindow();
  RecordWindow(const RecordWindow&) = delete;
  RecordWindow& operator=(const RecordWindow&) = delete;

  /// Copies record n (1 to 32767) into out. Of a record at or beyond the
  /// end of the file, only the bytes there are (possibly none) are copied.
  void read(uint16_t n, uint8_t* out, char op = 'r');
  /// Replaces record n with record_size bytes from in.
  void write(uint16_t n, const uint8_t* in, char op = 'w');
  /// Writes the changed records out in one call.
  void flush();

 private:
  uint64_t offset_of(uint16_t n, char op) const;
  bool holds(uint16_t n) const { return first_ != 0 && n >= first_ && n - first_ < capacity_; }

  DataFile& file_;
  const uint32_t size_;
  const uint32_t capacity_;
  std::vector<uint8_t> bytes_;
  uint64_t opened_;       // the open of the file that the window belongs to
  uint32_t first_ = 0;    // 0: nothing loaded
  size_t valid_ = 0;      // bytes of the window that exist in the file
  size_t dirty_lo_ = 0, dirty_hi_ = 0;  // changed byte range, empty when equal
};

/// Puts a finished file in place of `target` in one step: rename over the
/// old name, then flush the folder. The old file is never deleted first.
/// Throws IoError{'n', kind} when the rename fails.
void replace_file(const std::string& from, const std::string& target,
                  char kind);

/// The data-file slots and record buffers of one run.
class Store {
 public:
  Store(const Config& cfg, const Clock& clock) : cfg(cfg), clock(clock) {}

  const Config& cfg;
  const Clock& clock;

  DataFile temp_fd{'t'};
  DataFile mb_fd{'m'};
  DataFile dir_fd{'d'};  // the dir or the dir2 file, one at a time
  DataFile wp_fd{'w'};
  DirRecord dir_rec;
  WpRecord wp_rec;

  /// Creates or empties the temp file; closing it flushes it to disk.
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
  void dir_read(RecordWindow& w, uint16_t n) { w.read(n, dir_rec.bytes.data(), 'r'); }
  void dir_write(RecordWindow& w, uint16_t n) { w.write(n, dir_rec.bytes.data(), 'w'); }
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
  static void record_seek(DataFile& f, uint16_t n, uint32_t size, char op);
};

}  // namespace bbs
