// The store lock on the folder of the dir file, and who holds it.
#include "store_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <utility>

#include "file_system.h"
#include "io_error.h"
#include "proc_info.h"

namespace bbs {

StoreUser find_lock_holder(dev_t dev, ino_t ino) {
  StoreUser holder;
  long by_inode = 0;  // a holder of the inode on another device number
  for (const FlockEntry& e : flock_entries(read_proc_locks())) {
    if (e.inode != static_cast<unsigned long long>(ino)) continue;
    if (e.pid <= 0 || e.pid == static_cast<long>(::getpid())) continue;
    // Some file systems (btrfs subvolumes) show stat another device number
    // than /proc/locks: the inode alone then decides.
    if (e.major == major(dev) && e.minor == minor(dev)) {
      holder.pid = e.pid;
      break;
    }
    if (by_inode == 0) by_inode = e.pid;
  }
  if (holder.pid == 0) holder.pid = by_inode;
  if (holder.pid > 0) holder.program = command_name(holder.pid);
  return holder;
}

LockOwner this_process() {
  LockOwner me;
  me.pid = static_cast<long>(::getpid());
  me.program = command_name(me.pid);
  me.start = process_start(me.pid).value_or(0);
  std::ifstream boot("/proc/sys/kernel/random/boot_id");
  std::getline(boot, me.boot);
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) me.host = host;
  return me;
}

namespace {

constexpr const char* kLockHead = "store lock";
constexpr size_t kLockMost = 4096;

// A value on a line of its own, fit for a message: anything but printable
// ASCII (a line feed that would end it early, a terminal's control bytes
// in a planted lock file) becomes '?'.
std::string one_line(std::string v) {
  for (char& c : v)
    if (c < 0x20 || c > 0x7E) c = '?';
  return v;
}

bool to_number(const std::string& text, unsigned long long& out) {
  if (text.empty() || text.size() > 20 ||
      text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  errno = 0;
  out = std::strtoull(text.c_str(), nullptr, 10);
  return errno == 0;
}

// A lock file as it was read: its text (at most kLockMost bytes) and
// identity, or why it could not be read.
struct LockFileSeen {
  bool gone = false;
  int error = 0;
  std::string text;
  dev_t dev = 0;
  ino_t ino = 0;
};

LockFileSeen read_lock_file(const std::string& path) {
  LockFileSeen seen;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    seen.gone = errno == ENOENT;
    seen.error = seen.gone ? 0 : errno;
    return seen;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0)
    seen.error = errno;
  else if (!S_ISREG(st.st_mode))
    seen.error = not_regular_error(st.st_mode);
  if (seen.error != 0) {
    ::close(fd);
    return seen;
  }
  seen.dev = st.st_dev;
  seen.ino = st.st_ino;
  char buf[kLockMost];
  ssize_t n;
  while (seen.text.size() < kLockMost &&
         (n = ::read(fd, buf, kLockMost - seen.text.size())) > 0)
    seen.text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return seen;
}

StoreUser holder_of(const Config& cfg, const LockOwner& owner, LockLife life) {
  StoreUser u;
  u.path = cfg.as_written[2].empty() ? cfg.dir_path : cfg.as_written[2];
  u.program = owner.program;
  u.pid = owner.pid;
  if (life == LockLife::kElsewhere) u.host = owner.host;
  return u;
}

// Refuses when the lock file names a run that may be at work; a missing,
// unreadable or stale lock file changes nothing.
void honour_lock_file(const Config& cfg, const std::string& path, const LockOwner& me) {
  const LockFileSeen seen = read_lock_file(path);
  if (seen.gone || seen.error != 0) return;
  const std::optional<LockOwner> owner = parse_lock_file(seen.text);
  if (!owner) return;
  const LockLife life = judge_lock(*owner, me);
  if (life != LockLife::kStale)
    throw StoreInUse{holder_of(cfg, *owner, life), StoreInUse::Hold::kLocked};
}

// Puts a lock file that was moved aside by mistake back in its place,
// unless a lock file is there again meanwhile.
void put_back(const std::string& aside, const std::string& path) {
  if (::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
    return;
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
    if (::link(aside.c_str(), path.c_str()) == 0) ::unlink(aside.c_str());
  }
}

}  // namespace

std::string format_lock_file(const LockOwner& o) {
  return std::string(kLockHead) + "\nprogram " + one_line(o.program) + "\npid " +
         std::to_string(o.pid) + "\nstart " + std::to_string(o.start) + "\nboot " +
         one_line(o.boot) + "\nhost " + one_line(o.host) + "\nend\n";
}

std::optional<LockOwner> parse_lock_file(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kLockHead) return std::nullopt;
  LockOwner o;
  unsigned seen = 0;
  while (std::getline(in, line)) {
    if (line == "end") {
      // Whole: every key once, and nothing after the end.
      if (seen != 0x1F || in.peek() != EOF || !text.ends_with("end\n"))
        return std::nullopt;
      return o;
    }
    const size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    unsigned bit = 0;
    unsigned long long n = 0;
    if (key == "program") {
      bit = 1;
      o.program = one_line(value);
    } else if (key == "pid") {
      bit = 2;
      if (!to_number(value, n) || n == 0 || n > 0x7FFFFFFF) return std::nullopt;
      o.pid = static_cast<long>(n);
    } else if (key == "start") {
      bit = 4;
      if (!to_number(value, o.start)) return std::nullopt;
    } else if (key == "boot") {
      bit = 8;
      o.boot = value;
    } else if (key == "host") {
      bit = 16;
      o.host = one_line(value);
    }
    if (bit == 0 || (seen & bit) != 0) return std::nullopt;
    seen |= bit;
  }
  return std::nullopt;  // cut short
}

std::optional<unsigned long long> process_start(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  // The command name, in parentheses, may hold blanks and parentheses:
  // the fields count from the last ')'. Field 3 comes first after it.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int n = 3; n <= 22; ++n)
    if (!(fields >> field)) return std::nullopt;
  unsigned long long start = 0;
  if (!to_number(field, start)) return std::nullopt;
  return start;
}

LockLife judge_lock(const LockOwner& owner, const LockOwner& me) {
  if (owner.host != me.host) return LockLife::kElsewhere;
  if (!owner.boot.empty() && !me.boot.empty() && owner.boot != me.boot)
    return LockLife::kStale;
  const std::optional<unsigned long long> start = process_start(owner.pid);
  if (!start) {
    // Without a process table to look in, nothing is taken for stale.
    return process_start(me.pid) ? LockLife::kStale : LockLife::kAlive;
  }
  return *start == owner.start ? LockLife::kAlive : LockLife::kStale;
}

std::string lock_file_path(const Config& cfg) {
  return side_path(cfg, follow_links(cfg.dir_path), ".lock");
}

std::string store_not_locked_report(const StoreNotLocked& e) {
  return "\astore not locked: " + e.path + ": the file system takes no lock (" +
         std::strerror(e.lock_error) + "), and the lock file " + e.lock_file +
         " cannot be made (" + std::strerror(e.file_error) + "); nothing changed\n";
}

void StoreLock::take_lock_file(const Config& cfg) {
  const LockOwner me = this_process();
  const std::string text = format_lock_file(me);
  const std::string dir = cfg.as_written[2].empty() ? cfg.dir_path : cfg.as_written[2];
  auto refuse = [&](int err) { return StoreNotLocked(dir, file_, error_, err); };
  // Rounds: each one that sees the lock file change under it (taken over
  // by another run, or gone), or waits for another run's takeover, looks
  // again.
  int cut_guard = 0;  // looks at a guard that was not whole
  for (int round = 0; round < 60; ++round) {
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      struct stat own, now;
      const bool ok =
          ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
          ::fstat(fd, &own) == 0;
      if (!ok) {
        const int err = errno;
        ::unlink(file_.c_str());
        ::close(fd);
        throw refuse(err);
      }
      // Another run that met this file before it was written may have
      // moved it aside as stale: then it is not the lock.
      if (::lstat(file_.c_str(), &now) == 0 && now.st_dev == own.st_dev &&
          now.st_ino == own.st_ino) {
        file_fd_ = UniqueFd(fd);
        return;
      }
      ::close(fd);
      continue;
    }
    if (errno != EEXIST) throw refuse(errno);
    LockFileSeen seen = read_lock_file(file_);
    std::optional<LockOwner> owner = parse_lock_file(seen.text);
    // A lock file being written is whole a moment later; one that stays
    // cut short was left by a run killed right after making it.
    for (int wait = 0; !owner && !seen.gone && seen.error == 0 && wait < 10; ++wait) {
      ::poll(nullptr, 0, 100);
      seen = read_lock_file(file_);
      owner = parse_lock_file(seen.text);
    }
    if (seen.gone) continue;
    if (seen.error != 0) throw refuse(seen.error);
    if (owner) {
      const LockLife life = judge_lock(*owner, me);
      if (life != LockLife::kStale)
        throw StoreInUse{holder_of(cfg, *owner, life), StoreInUse::Hold::kLocked};
    }
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::string side =
        file_ + "." + std::to_string(me.pid) + "." + std::to_string(ts.tv_nsec);
    // One run at a time takes a stale lock over: the one that makes the
    // guard beside it. A guard whose run is gone (killed while taking over)
    // is removed; one being written is waited for.
    const std::string guard = file_ + ".takeover";
    UniqueFd held(::open(guard.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!held) {
      if (errno != EEXIST) throw refuse(errno);
      const LockFileSeen g = read_lock_file(guard);
      const std::optional<LockOwner> taker = parse_lock_file(g.text);
      // One that stays cut short was left by a run killed right after
      // making it.
      if ((taker && judge_lock(*taker, me) == LockLife::kStale) ||
          (!taker && ++cut_guard > 20))
        ::unlink(guard.c_str());
      ::poll(nullptr, 0, 50);
      continue;
    }
    if (::write(held.get(), text.data(), text.size()) !=
        static_cast<ssize_t>(text.size())) {
      const int err = errno;
      ::unlink(guard.c_str());
      throw refuse(err);
    }
    struct GuardGone {
      const std::string& path;
      ~GuardGone() { ::unlink(path.c_str()); }
    } guard_gone{guard};
    // Judged again under the guard: another run may have taken it over.
    if (const LockFileSeen again = read_lock_file(file_);
        again.dev != seen.dev || again.ino != seen.ino || again.text != seen.text)
      continue;
    // The stale lock is taken over in one exchange: this run's own lock
    // file, made beside it, trades names with it, so that the lock's name
    // always holds a lock, and what came back tells whether it was the
    // stale one; another run's lock that came back goes back the same way.
    UniqueFd mine(::open(side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!mine) throw refuse(errno);
    if (::write(mine.get(), text.data(), text.size()) !=
        static_cast<ssize_t>(text.size())) {
      const int err = errno;
      ::unlink(side.c_str());
      throw refuse(err);
    }
    if (::renameat2(AT_FDCWD, side.c_str(), AT_FDCWD, file_.c_str(), RENAME_EXCHANGE) ==
        0) {
      const LockFileSeen back = read_lock_file(side);
      if (back.dev == seen.dev && back.ino == seen.ino && back.text == seen.text) {
        ::unlink(side.c_str());
        file_fd_ = std::move(mine);
        return;
      }
      if (::renameat2(AT_FDCWD, side.c_str(), AT_FDCWD, file_.c_str(), RENAME_EXCHANGE) !=
          0)
        throw refuse(errno);
      ::unlink(side.c_str());
      continue;
    }
    const int err = errno;
    ::unlink(side.c_str());
    if (err == ENOENT) continue;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) throw refuse(err);
    // Without an exchange (network file systems): the stale lock moves to a
    // name of this run's own, and what moved is checked to be the file
    // judged stale; a run that moved another's new lock puts it back. Here
    // three runs at one stale lock can still meet in the moment the name
    // is free.
    const std::string aside =
        file_ + ".stale." + std::to_string(me.pid) + "." + std::to_string(ts.tv_nsec);
    if (::rename(file_.c_str(), aside.c_str()) != 0) {
      if (errno == ENOENT) continue;
      throw refuse(errno);
    }
    const LockFileSeen moved = read_lock_file(aside);
    if (moved.dev == seen.dev && moved.ino == seen.ino && moved.text == seen.text)
      ::unlink(aside.c_str());
    else
      put_back(aside, file_);
  }
  throw StoreInUse{StoreUser{dir, "", 0}, StoreInUse::Hold::kLocked};
}

StoreLock::StoreLock(const Config& cfg, Mode mode) {
  // The folder of the file that the dir path's links lead to, as the
  // programs that change the store take it.
  const std::string folder = folder_of(follow_links(cfg.dir_path));
  fd_ = UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd_) return;
  file_ = lock_file_path(cfg);
  const int op = (mode == Mode::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  // A holder that ends between the refusal and the look-up in /proc/locks
  // has given the lock back: one more try.
  for (int tries = 0; tries < 2; ++tries) {
    int rc;
    do {
      rc = ::flock(fd_.get(), op);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
      // A run that reaches the store where it takes no lock (through
      // another mount) holds it by the lock file.
      try {
        honour_lock_file(cfg, file_, this_process());
      } catch (...) {
        fd_.close();
        throw;
      }
      return;
    }
    if (errno != EWOULDBLOCK) break;
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) break;
    StoreUser holder = find_lock_holder(st.st_dev, st.st_ino);
    if (holder.pid == 0 && tries == 0) continue;
    holder.path = cfg.as_written[2];
    fd_.close();
    throw StoreInUse{holder, StoreInUse::Hold::kLocked};
  }
  error_ = errno;
  fd_.close();
  // No flock here: the lock file.
  if (mode == Mode::kShared)
    honour_lock_file(cfg, file_, this_process());
  else
    take_lock_file(cfg);
}

StoreLock::~StoreLock() {
  if (!file_fd_) return;
  // Removed only while it is still this run's own.
  struct stat own, now;
  if (::fstat(file_fd_.get(), &own) == 0 && ::lstat(file_.c_str(), &now) == 0 &&
      own.st_dev == now.st_dev && own.st_ino == now.st_ino)
    ::unlink(file_.c_str());
}
}  // namespace bbs
