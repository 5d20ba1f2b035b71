// One raw data file with positional I/O, a read-ahead buffer, gathered
// writes and an in-memory view of its first bytes. A failed operation
// throws IoError.
#pragma once

#include <sys/types.h>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "io_error.h"
#include "unique_handles.h"

namespace bbs {

struct FileOwner;
class Background;

/// Sees the bytes that go to a file as they go, with their offset (a
/// digest taken while the file is written, instead of reading it again).
class WriteObserver {
 public:
  virtual void wrote(const uint8_t* p, size_t n, uint64_t at) = 0;

 protected:
  ~WriteObserver() = default;
};

/// One raw data file with positional I/O. Reads go through a read-ahead
/// buffer that is dropped at every seek and write; writes can be gathered
/// in a buffer that goes out before any other operation on the file; and
/// the first bytes of the file can be kept in a view that every write
/// updates as it goes to the file.
class DataFile {
 public:
  explicit DataFile(FileKind kind) : kind_(kind) {}
  ~DataFile();
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  enum class Mode { kKeep, kEmpty, kReadOnly, kNew };
  /// Opens or throws IoError(kOpen, kind). kKeep and kEmpty create a file
  /// that is missing. Anything but a regular file is refused without being
  /// opened. kEmpty gives a file with other hard links a new file under
  /// this name; kNew always does, removing the name first: a file of its
  /// own, which no other process has open.
  void open(const std::string& path, Mode mode);
  /// Gives the open file an owner, group and mode (file_system.h's
  /// give_owner); nothing when no file is open.
  void give_owner(const FileOwner& owner);
  /// Whether the last open created the file.
  bool created() const { return created_; }
  /// Writes out, optionally flushes to disk, and closes; throws on failure.
  void close(bool sync = false);
  /// Closes without reporting anything (error paths).
  void discard() noexcept;
  bool is_open() const { return static_cast<bool>(fd_); }
  /// Counts the opens of this slot, so that a holder of data for one open
  /// file can tell whether the slot still holds that file.
  uint64_t opened() const { return opened_; }
  FileKind kind() const { return kind_; }
  /// The path of the last open.
  const std::string& path() const { return path_; }
  /// The device and inode of the file of the last open.
  dev_t device() const { return dev_; }
  ino_t inode() const { return ino_; }

  /// Gather sequential writes (only for files that nothing reads back while
  /// they are being written).
  void set_write_behind(bool on) { write_behind_ = on; }
  /// For a file written anew in sequence from its start, gathered: keeps
  /// disk space reserved a stretch ahead of the writing (blocks past the
  /// end, which the file's size does not show) and gives back what is left
  /// over when the file is closed or discarded; the kernel then writes the
  /// file faster. Only a hint: only where that was measured (ext4), only
  /// while the file system keeps ample room besides, and a refused
  /// reservation ends it.
  void reserve_ahead();
  /// Tells `o` every byte written to the file from now on; none: nobody.
  void observe_writes(WriteObserver* o) { observer_ = o; }
  /// Hands the hints to the kernel about this file to `b` (none: makes
  /// them itself), which must outlive the file's open; every operation
  /// that ends the open or needs the data on disk waits for `b` first.
  void use_background(Background* b) { background_ = b; }
  /// The descriptor of the open file, for a background job or a mapping;
  /// -1: none.
  int descriptor() const { return fd_ ? fd_.get() : -1; }
  /// Lets the kernel forget its cached copies of [begin, end) of the file
  /// (only a hint): for a file that is read once and then replaced, so
  /// that its pages go as it is read instead of all at once when it is
  /// removed.
  void forget_cached(uint64_t begin, uint64_t end);

  uint64_t position() const { return pos_; }
  /// Moves to a byte offset; a negative offset is a seek failure.
  void seek(int64_t offset);
  /// Moves to the end of the last whole record of `record_size` bytes.
  void seek_end(uint32_t record_size);
  /// Length in bytes; throws IoError(kSeek) when it cannot be taken.
  int64_t length();

  /// Reads up to n bytes; fewer at the end of the file.
  size_t read(void* buf, size_t n);
  /// The bytes read ahead from the current position, refilled when none
  /// are left; empty at the end of the file.
  std::span<const uint8_t> buffered();
  /// Moves the position past the first n bytes that buffered() showed.
  void consume(size_t n) {
    rbuf_pos_ += n;
    pos_ += n;
  }
  /// Writes all n bytes.
  void write(const void* buf, size_t n);
  /// Reads up to n bytes at a byte offset without moving the position;
  /// fewer at the end of the file.
  size_t read_at(uint64_t offset, void* buf, size_t n);
  /// Writes all n bytes at a byte offset without moving the position.
  void write_at(uint64_t offset, const void* buf, size_t n);

  /// Keeps the first `most` bytes of the file in memory from now until the
  /// file is closed. Reads there are served from memory; every write still
  /// goes straight to the file and is copied into the view as well, so the
  /// two never differ. A write of the bytes the view already holds there
  /// changes nothing and makes no call. Ends write-behind.
  void keep_view(uint64_t most);

  /// Writes out gathered bytes.
  void flush();
  /// Flushes the file's data to disk (a failure is a write error).
  void sync();
  /// Writes out gathered bytes and starts all the file's data on its way to
  /// disk without waiting for it: only a hint, whose failure changes
  /// nothing (sync() and close(true) wait and report). A program that
  /// flushes its files when it ends keeps the disk busy meanwhile.
  void start_sync();
  /// The same for the bytes written so far, without the gathered ones:
  /// those go out when their piece is full, as they would have.
  void start_sync_written();

 private:
  bool refill();
  IoError error(IoOp op, int errnum) const { return IoError(op, kind_, path_, errnum); }
  void drop_read_ahead() { rbuf_len_ = rbuf_pos_ = 0; }
  void write_through(const void* buf, size_t n, uint64_t at);
  size_t read_through(void* buf, size_t n, uint64_t at);
  void start_writeback(uint64_t end);
  /// Reserves room up to past `end` when reserving and not yet there.
  void reserve_for(uint64_t end);
  /// Gives back what was reserved past the file's end.
  void give_back_reserve() noexcept;
  /// Frees whatever blocks lie past the file's end.
  void cut_at_size() noexcept;
  /// Gives the kernel a hint about the file: by the background when there
  /// is one, else at once.
  void hint(std::function<void()> call);
  size_t read_view(void* buf, size_t n, uint64_t at) const;
  void update_view(const void* buf, size_t n, uint64_t at);
  bool view_holds(const void* buf, size_t n, uint64_t at) const;
  void drop_view() {
    viewing_ = false;
    view_ = {};
  }

  FileKind kind_;
  std::string path_;
  UniqueFd fd_;
  bool created_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  uint64_t opened_ = 0;
  uint64_t pos_ = 0;
  bool write_behind_ = false;
  bool reserving_ = false;
  uint64_t reserved_ = 0;  // room is reserved before this offset (0: none)
  WriteObserver* observer_ = nullptr;
  Background* background_ = nullptr;
  static constexpr size_t kReadBuf = 64 * 1024;
  // Larger gathered writes let the kernel cache a new file in larger pieces
  // (a third less of its time for a message base written anew).
  static constexpr size_t kWriteBuf = 256 * 1024;
  static constexpr size_t kFirstAhead = 8 * 1024;
  size_t ahead_ = kFirstAhead;  // bytes the next refill asks for
  std::unique_ptr<uint8_t[]> rbuf_;
  size_t rbuf_len_ = 0, rbuf_pos_ = 0;
  std::unique_ptr<uint8_t[]> wbuf_;
  size_t wbuf_len_ = 0;
  unsigned streak_ = 0;  // reads since the last write or move
  uint64_t wbuf_at_ = 0;
  uint64_t kicked_ = 0;  // gathered writes before this offset are on their way to disk
  // The view: [0, view_.size()) of the file, which is min(file_len_, view_most_).
  bool viewing_ = false;
  std::vector<uint8_t> view_;
  uint64_t view_most_ = 0;
  uint64_t file_len_ = 0;
};

/// Copies the bytes [begin, end) of `from`, or up to its end when that
/// comes first, to the position of `to`.
void copy_range(DataFile& from, uint64_t begin, uint64_t end, DataFile& to);

}  // namespace bbs
