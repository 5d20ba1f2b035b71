// Positional I/O with a read-ahead buffer, gathered writes and a view.
#include "data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#include <cerrno>
#include <cstring>

#include "background.h"
#include "file_system.h"

namespace bbs {

DataFile::~DataFile() { discard(); }

namespace {

bool regular(const struct stat& st) { return S_ISREG(st.st_mode); }

int open_retrying(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

void DataFile::open(const std::string& path, Mode mode) {
  discard();
  path_ = path;
  created_ = false;
  // Only a regular file is a data file: a FIFO or a device is refused
  // before it is opened, so that nothing blocks and no device sees an
  // open; O_NONBLOCK and the test after the open cover a swap in between.
  struct stat st;
  const bool existed = ::stat(path.c_str(), &st) == 0;
  if (existed) {
    if (!regular(st)) throw error(IoOp::kOpen, not_regular_error(st.st_mode));
    // A file with other names (a hard-linked backup) is not emptied under
    // them: this name gets a new file, and the others keep the old one.
    if (mode == Mode::kEmpty && ::lstat(path.c_str(), &st) == 0 && regular(st) &&
        st.st_nlink > 1 && ::unlink(path.c_str()) != 0)
      throw error(IoOp::kOpen, errno);
  }
  // kNew: the file that has the name (a stopped run's, or that of another
  // run at work where no lock holds) loses it, and a file is made anew.
  if (mode == Mode::kNew && ::lstat(path.c_str(), &st) == 0 &&
      (regular(st) || S_ISLNK(st.st_mode)) && ::unlink(path.c_str()) != 0 &&
      errno != ENOENT)
    throw error(IoOp::kOpen, errno);
  int flags = O_CLOEXEC | O_NONBLOCK | (mode == Mode::kReadOnly ? O_RDONLY : O_RDWR);
  if (mode == Mode::kEmpty) flags |= O_TRUNC;
  // A link that root may not follow is opened as the link itself, which
  // fails: nobody's link never leads a root run to root's files.
  if (!may_follow_link(path)) flags |= O_NOFOLLOW;
  if (mode == Mode::kNew) flags |= O_CREAT | O_EXCL;
  int fd = open_retrying(path.c_str(), flags);
  if (fd < 0 && errno == ENOENT && mode != Mode::kReadOnly) {
    // Missing: create it, so that the run can say it did.
    fd = open_retrying(path.c_str(), flags | O_CREAT | O_EXCL);
    created_ = fd >= 0 && !existed;
    // Made meanwhile by someone else, or a link to a missing file: opened
    // and created as the one plain call always did.
    if (fd < 0 && errno == EEXIST) fd = open_retrying(path.c_str(), flags | O_CREAT);
  }
  if (fd < 0) throw error(IoOp::kOpen, errno);
  fd_ = UniqueFd(fd);
  if (const int err = opened_regular_error(fd); err != 0) {
    fd_.close();
    throw error(IoOp::kOpen, err);
  }
  // The identity of the file opened, not of what the name showed before.
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    fd_.close();
    throw error(IoOp::kOpen, err);
  }
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  ++opened_;
  drop_view();
  pos_ = 0;
  kicked_ = 0;
  reserving_ = false;
  reserved_ = 0;
  ahead_ = kFirstAhead;
  drop_read_ahead();
  wbuf_len_ = 0;
  streak_ = 0;
}

void DataFile::give_owner(const FileOwner& owner) {
  if (!fd_) return;
  (void)bbs::give_owner(fd_.get(), owner, kind_, path_);
}

void DataFile::close(bool sync_to_disk) {
  if (!fd_) return;
  flush();
  if (background_) background_->wait();
  give_back_reserve();
  if (sync_to_disk) sync();
  UniqueFd fd = std::move(fd_);
  drop_read_ahead();
  drop_view();
  if (fd.close() != 0 && errno != EINTR) throw error(IoOp::kClose, errno);
}

void DataFile::discard() noexcept {
  if (fd_ && wbuf_len_) {
    // On the way out after an error: what was written so far still goes
    // to the file, as if nothing had been gathered.
    try {
      flush();
    } catch (const IoError&) {
    }
  }
  if (background_ && fd_) background_->wait();
  if (fd_) give_back_reserve();
  fd_.close();  // nothing to report on the way out
  wbuf_len_ = 0;
  drop_read_ahead();
  drop_view();
}

void DataFile::seek(int64_t offset) {
  if (offset < 0) throw error(IoOp::kSeek, EINVAL);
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
  if (!fd_) throw error(IoOp::kSeek, EBADF);
  if (::fstat(fd_.get(), &st) != 0) throw error(IoOp::kSeek, errno);
  return st.st_size;
}

void DataFile::seek_end(uint32_t record_size) {
  const int64_t len = length();
  seek(len / record_size * record_size);
}

size_t DataFile::read(void* buf, size_t n) {
  if (viewing_) {
    const size_t done = read_at(pos_, buf, n);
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
    done = read_through(out, n, pos_);
    pos_ += done;
    return done;
  }
  ++streak_;
  while (done < n) {
    if (rbuf_pos_ == rbuf_len_ && !refill()) break;
    size_t take = std::min(n - done, rbuf_len_ - rbuf_pos_);
    std::memcpy(out + done, rbuf_.get() + rbuf_pos_, take);
    rbuf_pos_ += take;
    pos_ += take;
    done += take;
  }
  return done;
}

bool DataFile::refill() {
  flush();
  if (!rbuf_) rbuf_ = std::make_unique_for_overwrite<uint8_t[]>(kReadBuf);
  rbuf_len_ = rbuf_pos_ = 0;
  // After a move the walk may soon move again (a text, then a jump over
  // removed ones): read little at first, and more while it goes on.
  const size_t want = ahead_;
  ahead_ = std::min(kReadBuf, ahead_ * 2);
  ssize_t got;
  do {
    got = ::pread(fd_.get(), rbuf_.get(), want, static_cast<off_t>(pos_));
  } while (got < 0 && errno == EINTR);
  if (got < 0) throw error(IoOp::kRead, errno);
  rbuf_len_ = static_cast<size_t>(got);
  return got > 0;
}

std::span<const uint8_t> DataFile::buffered() {
  if (rbuf_pos_ == rbuf_len_ && !refill()) return {};
  return {rbuf_.get() + rbuf_pos_, rbuf_len_ - rbuf_pos_};
}

size_t DataFile::read_through(void* buf, size_t n, uint64_t at) {
  const ssize_t got = read_full_at(fd_.get(), buf, n, at);
  if (got < 0) throw error(IoOp::kRead, errno);
  return static_cast<size_t>(got);
}

size_t DataFile::read_at(uint64_t offset, void* buf, size_t n) {
  flush();
  if (!viewing_) return read_through(buf, n, offset);
  size_t done = read_view(buf, n, offset);
  // Past the view lies only what the file holds beyond its first bytes.
  if (done < n && offset + done >= view_.size() && view_.size() < file_len_)
    done += read_through(static_cast<uint8_t*>(buf) + done, n - done, offset + done);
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
  if (::fstat(fd_.get(), &st) != 0) throw error(IoOp::kRead, errno);
  file_len_ = static_cast<uint64_t>(st.st_size);
  view_most_ = most;
  view_.assign(static_cast<size_t>(std::min(file_len_, most)), 0);
  // The file may be shorter than it said; the view holds what is there.
  view_.resize(read_through(view_.data(), view_.size(), 0));
  if (view_.size() < std::min(file_len_, most)) file_len_ = view_.size();
  viewing_ = true;
}

void DataFile::write_at(uint64_t offset, const void* buf, size_t n) {
  if (n == 0) return;
  flush();
  drop_read_ahead();
  streak_ = 0;
  if (viewing_ && view_holds(buf, n, offset)) return;
  write_through(buf, n, offset);
  if (viewing_) update_view(buf, n, offset);
}

void DataFile::write_through(const void* buf, size_t n, uint64_t at) {
  auto* p = static_cast<const uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t put = ::pwrite(fd_.get(), p + done, n - done, static_cast<off_t>(at + done));
    if (put < 0 && errno == EINTR) continue;
    // A write that moves no byte is a failure (a full disk), and so is the
    // error that a short write leads to on the next try.
    if (put <= 0) throw error(IoOp::kWrite, put < 0 ? errno : ENOSPC);
    done += static_cast<size_t>(put);
  }
  if (observer_) observer_->wrote(p, n, at);
}

void DataFile::write(const void* buf, size_t n) {
  if (n == 0) return;
  drop_read_ahead();
  streak_ = 0;
  if (!write_behind_) {
    // The view knows what the file holds here: a write of those very bytes
    // would change nothing, and is left out.
    if (!viewing_ || !view_holds(buf, n, pos_)) {
      write_through(buf, n, pos_);
      if (viewing_) update_view(buf, n, pos_);
    }
    pos_ += n;
    return;
  }
  if (wbuf_len_ && wbuf_at_ + wbuf_len_ != pos_) flush();
  // The gathered bytes go out at each multiple of the buffer's size in the
  // file, so that every full write covers one such piece: the kernel then
  // caches the file in pieces of that size (writes that straddled them
  // cost it a third more).
  const auto* p = static_cast<const uint8_t*>(buf);
  while (n > 0) {
    if (wbuf_len_ == 0 && pos_ % kWriteBuf == 0 && n >= kWriteBuf) {
      // Whole pieces go straight to the file.
      const size_t whole = n - n % kWriteBuf;
      if (reserving_) reserve_for(pos_ + whole);
      write_through(p, whole, pos_);
      pos_ += whole;
      start_writeback(pos_);
      p += whole;
      n -= whole;
      continue;
    }
    if (!wbuf_) wbuf_ = std::make_unique_for_overwrite<uint8_t[]>(kWriteBuf);
    if (wbuf_len_ == 0) wbuf_at_ = pos_;
    const size_t room = kWriteBuf - static_cast<size_t>(pos_ % kWriteBuf);
    const size_t take = std::min(n, room);
    std::memcpy(wbuf_.get() + wbuf_len_, p, take);
    wbuf_len_ += take;
    pos_ += take;
    p += take;
    n -= take;
    if (take == room) flush();
  }
}

void DataFile::flush() {
  if (wbuf_len_ == 0) return;
  size_t n = wbuf_len_;
  wbuf_len_ = 0;
  if (reserving_) reserve_for(wbuf_at_ + n);
  write_through(wbuf_.get(), n, wbuf_at_);
  start_writeback(wbuf_at_ + n);
}

void DataFile::hint(std::function<void()> call) {
  if (background_)
    background_->post(std::move(call));
  else
    call();
}

void DataFile::start_writeback(uint64_t end) {
#if defined(__linux__)
  // A file written in sequence is flushed to disk when it is closed. Each
  // full stretch starts on its way to the disk at once, so that the disk
  // works while the program goes on, and the final flush finds little left.
  // Only a hint: its failure changes nothing, the final flush reports.
  // Smaller stretches where the second thread starts them: the disk then
  // keeps up with a smaller file too (a new dir, written beside the mb).
  // A file of a few megabytes (the White Pages) is left to its close: the
  // thread would cost more than it saves there.
  const uint64_t stretch = !background_ ? 8u << 20 : kicked_ == 0 ? 4u << 20 : 2u << 20;
  if (end < kicked_ + stretch) return;
  const int fd = fd_.get();
  const auto from = static_cast<off_t>(kicked_);
  const auto n = static_cast<off_t>(end - kicked_);
  kicked_ = end;
  // Starting the writes costs the caller the file system's work on them
  // (allocating blocks, building requests): a second thread does it.
  hint([fd, from, n] { ::sync_file_range(fd, from, n, SYNC_FILE_RANGE_WRITE); });
#else
  (void)end;
#endif
}

void DataFile::reserve_ahead() {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
  // Measured on ext4: a new file's writes take a third less time and its
  // flush less too. Elsewhere the effect is unknown (tmpfs would hold the
  // room in memory until the file is removed).
  struct statfs fs;
  reserving_ = fd_ && ::fstatfs(fd_.get(), &fs) == 0 &&
               static_cast<unsigned long>(fs.f_type) == EXT4_SUPER_MAGIC;
#endif
}

void DataFile::reserve_for(uint64_t end) {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
  // A file that fits the gathering buffer gains nothing.
  if (end <= reserved_ || end < kWriteBuf) return;
  // A stretch at a time, so that no more is held than the writing will
  // soon need; and only where the file system keeps ample room besides,
  // so that no other write of the run (or of anyone) finds the disk full
  // for it.
  constexpr uint64_t kStretch = 16u << 20;
  constexpr uint64_t kKeepFree = 256u << 20;
  const uint64_t to = end + kStretch;
  const uint64_t from = reserved_;
  struct statvfs fs;
  const bool room = ::fstatvfs(fd_.get(), &fs) == 0 &&
                    uint64_t{fs.f_bavail} * fs.f_frsize >= (to - from) + kKeepFree;
  if (!room || ::fallocate(fd_.get(), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                           static_cast<off_t>(to - from)) != 0) {
    // A refused reservation may have made part of itself.
    reserving_ = false;
    reserved_ = 0;
    cut_at_size();
    return;
  }
  reserved_ = to;
#else
  (void)end;
#endif
}

void DataFile::give_back_reserve() noexcept {
  if (reserved_ == 0) return;
  reserved_ = 0;
  cut_at_size();
}

void DataFile::cut_at_size() noexcept {
  // Cutting the file at its own size frees the blocks past it and changes
  // no byte. A failure leaves them to the file's next rewrite: nothing of
  // the file is lost.
  struct stat st;
  if (::fstat(fd_.get(), &st) == 0) (void)::ftruncate(fd_.get(), st.st_size);
}

void DataFile::start_sync() {
  flush();
  start_sync_written();
}

void DataFile::start_sync_written() {
#if defined(__linux__)
  if (!fd_) return;
  const int fd = fd_.get();
  hint([fd] { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); });
  kicked_ = std::max(kicked_, wbuf_len_ ? wbuf_at_ : pos_);
#endif
}

void DataFile::forget_cached(uint64_t begin, uint64_t end) {
#if defined(__linux__)
  if (!fd_ || end <= begin) return;
  const int fd = fd_.get();
  const auto from = static_cast<off_t>(begin);
  const auto n = static_cast<off_t>(end - begin);
  hint([fd, from, n] { ::posix_fadvise(fd, from, n, POSIX_FADV_DONTNEED); });
#else
  (void)begin;
  (void)end;
#endif
}

void DataFile::sync() {
  flush();
  if (background_) background_->wait();
  if (fd_ && ::fsync(fd_.get()) != 0) throw error(IoOp::kWrite, errno);
}

void copy_range(DataFile& from, uint64_t begin, uint64_t end, DataFile& to) {
  from.seek(static_cast<int64_t>(begin));
  char buf[16 * 1024];
  for (uint64_t at = begin; at < end;) {
    const size_t got =
        from.read(buf, static_cast<size_t>(std::min<uint64_t>(sizeof buf, end - at)));
    if (got == 0) break;
    to.write(buf, got);
    at += got;
  }
}

}  // namespace bbs
