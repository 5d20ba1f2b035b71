// A preloaded shim for the fault-injection harness: it logs every write,
// flush to disk and rename that a program makes on the files it opened, and
// makes the k-th of one kind fail (or kills the process just before the
// k-th operation of any kind).
//
// Environment:
//   BBS_FAULT_LOG   file to append the log to (one line per operation)
//   BBS_FAULT_OP    write | fsync | rename | any, or full: the disk fills
//                   up at the k-th write, which transfers half its bytes,
//                   and every later write fails with ENOSPC
//   BBS_FAULT_AT    k, counted from 1, among the operations of that kind
//   BBS_FAULT_ERR   ENOSPC | EIO (the failed call sets it), KILL, or RUN:
//                   the command BBS_FAULT_CMD runs (sh -c, without this
//                   shim) while the program waits just before its k-th
//                   operation, which then goes ahead: another process
//                   writing the store while a run is held at that point.
//                   The wait ends after a second even when the command has
//                   not (its open waits for the program's lease)
//   BBS_FAULT_NAME  when set, only the operations on a file of this name
//                   (its last component; for a rename, the new name) count
//   BBS_FAULT_NOSYNC  when set, a flush to disk is logged but not made:
//                     the harness checks the order of the calls, and a
//                     test folder need not reach the disk
//   BBS_FAULT_NOFLOCK when set, every flock fails with ENOLCK, as on a
//                     file system that takes no such lock
//   BBS_FAULT_CMD2  with RUN: a second command, run the same way just
//                   before the operation after the k-th (the folder flush
//                   right after an exchange, say)
//   BBS_FAULT_NOLEASE  when set, every write lease is refused (EINVAL), as
//                      on a file system that takes none
//
// Only descriptors opened through open() here count, so the console
// streams never take part. A preload library has no caller to hand state
// to, so its state is the process's: one table, set up at the first call.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMaxFd = 1024;
constexpr size_t kPathLen = 512;

enum class Op { kNone, kWrite, kFsync, kRename, kAny, kFull };

struct Shim {
  bool ready = false;
  int log_fd = -1;
  Op op = Op::kNone;
  long at = 0;
  int err = 0;             // 0 = kill
  bool run = false;        // run BBS_FAULT_CMD instead of failing
  bool run_again = false;  // BBS_FAULT_CMD2 at the next operation
  bool nolease = false;
  long counts[4] = {};  // write, fsync, rename, any
  bool fired = false;
  bool nosync = false;
  const char* name = nullptr;  // only operations on this file name count
  bool disk_full = false;
  bool failed_logged = false;
  char paths[kMaxFd][kPathLen] = {};
  bool tracked[kMaxFd] = {};
};

Shim& shim() {
  static Shim s;
  return s;
}

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void setup() {
  Shim& s = shim();
  if (s.ready) return;
  s.ready = true;
  using OpenFn = int (*)(const char*, int, ...);
  if (const char* log = std::getenv("BBS_FAULT_LOG"))
    s.log_fd = real<OpenFn>("open")(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  s.nosync = std::getenv("BBS_FAULT_NOSYNC") != nullptr;
  s.nolease = std::getenv("BBS_FAULT_NOLEASE") != nullptr;
  s.name = std::getenv("BBS_FAULT_NAME");
  const char* op = std::getenv("BBS_FAULT_OP");
  const char* at = std::getenv("BBS_FAULT_AT");
  const char* err = std::getenv("BBS_FAULT_ERR");
  if (!op || !at || !err) return;
  if (!std::strcmp(op, "write")) s.op = Op::kWrite;
  if (!std::strcmp(op, "fsync")) s.op = Op::kFsync;
  if (!std::strcmp(op, "rename")) s.op = Op::kRename;
  if (!std::strcmp(op, "any")) s.op = Op::kAny;
  if (!std::strcmp(op, "full")) s.op = Op::kFull;
  s.at = std::atol(at);
  s.err = !std::strcmp(err, "EIO") ? EIO : !std::strcmp(err, "ENOSPC") ? ENOSPC : 0;
  s.run = !std::strcmp(err, "RUN");
}

void log_line(const char* what, const char* a, const char* b = nullptr) {
  Shim& s = shim();
  if (s.log_fd < 0) return;
  char line[2 * kPathLen + 64];
  int n = b ? std::snprintf(line, sizeof line, "%s %s %s\n", what, a, b)
            : std::snprintf(line, sizeof line, "%s %s\n", what, a);
  if (n <= 0) return;
  size_t len =
      static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
  using WriteFn = ssize_t (*)(int, const void*, size_t);
  static WriteFn w = real<WriteFn>("write");
  if (w(s.log_fd, line, len) < 0) return;
}

const char* fd_path(int fd) {
  Shim& s = shim();
  if (fd < 0 || fd >= kMaxFd || !s.tracked[fd]) return nullptr;
  return s.paths[fd];
}

// The command that still runs when the program goes on (below).
pid_t pending_command = -1;

void reap_command() {
  int status;
  if (pending_command > 0)
    while (waitpid(pending_command, &status, 0) < 0 && errno == EINTR) {
    }
  pending_command = -1;
}

// At the program's end its leases are given back, so a command that waited
// for one has finished, or does now: the harness looks at the store after.
__attribute__((destructor)) void reap_at_exit() { reap_command(); }

// The command of BBS_FAULT_CMD, in a child without this shim and without
// the fault settings. The program waits for it, but for a second at most:
// a command whose open waits for the program's lease on the file must not
// hold the program still until the kernel breaks the lease. It is reaped
// at the program's end then.
void run_command(const char* variable) {
  const char* cmd = std::getenv(variable);
  if (!cmd) return;
  int done[2];  // at EOF once the command and whatever it started are gone
  if (pipe(done) != 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    close(done[0]);
    static const char* const kNames[] = {
        "LD_PRELOAD",    "BBS_FAULT_OP",  "BBS_FAULT_AT",   "BBS_FAULT_ERR",
        "BBS_FAULT_CMD", "BBS_FAULT_LOG", "BBS_FAULT_CMD2", "BBS_FAULT_NOLEASE"};
    for (const char* name : kNames) unsetenv(name);
    execl("/bin/sh", "sh", "-c", cmd, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(done[1]);
  if (pid > 0) {
    pending_command = pid;
    pollfd p{done[0], POLLIN, 0};
    int rc;
    do rc = poll(&p, 1, 1000);
    while (rc < 0 && errno == EINTR);
    if (rc != 0) reap_command();
  }
  close(done[0]);
}

// Counts one operation of kind `op` on `name`; true when it must fail
// (errno is then set). Kills the process when that is the fault.
bool inject(Op op, const char* what, const char* name) {
  Shim& s = shim();
  if (s.name) {
    const char* slash = std::strrchr(name, '/');
    if (std::strcmp(slash ? slash + 1 : name, s.name) != 0) return false;
  }
  long k_op = ++s.counts[static_cast<int>(op) - 1];
  long k_any = ++s.counts[3];
  if (s.run_again) {
    s.run_again = false;
    const int saved = errno;
    log_line("run", what, name);
    run_command("BBS_FAULT_CMD2");
    errno = saved;
    return false;
  }
  if (s.fired || s.op == Op::kNone) return false;
  bool hit = s.op == Op::kAny ? k_any == s.at : (s.op == op && k_op == s.at);
  if (!hit) return false;
  s.fired = true;
  if (s.run) {
    const int saved = errno;
    log_line("run", what, name);
    run_command("BBS_FAULT_CMD");
    s.run_again = std::getenv("BBS_FAULT_CMD2") != nullptr;
    errno = saved;
    return false;
  }
  if (s.err == 0 || s.op == Op::kAny) {
    log_line("kill", what, name);
    raise(SIGKILL);
  }
  log_line("inject", what, name);
  errno = s.err;
  return true;
}

// What becomes of one write of n bytes to `name`: -1 when it must fail
// (errno is then set), else the number of bytes to hand to the real call.
long write_plan(const char* name, size_t n) {
  Shim& s = shim();
  if (s.op != Op::kFull) {
    if (inject(Op::kWrite, "write", name)) return -1;
    log_line("write", name);
    return static_cast<long>(n);
  }
  if (!s.disk_full && ++s.counts[0] == s.at) {
    s.disk_full = true;
    s.fired = true;
    if (n > 1) {
      log_line("short", "write", name);
      return static_cast<long>(n / 2);
    }
  }
  if (s.disk_full) {
    if (!s.failed_logged) log_line("inject", "write", name);
    s.failed_logged = true;
    errno = ENOSPC;
    return -1;
  }
  log_line("write", name);
  return static_cast<long>(n);
}

void track_open(int fd, const char* path, int flags) {
  Shim& s = shim();
  if (fd < 0 || fd >= kMaxFd) return;
  s.tracked[fd] = true;
  std::snprintf(s.paths[fd], kPathLen, "%s", path);
  struct stat st;
  bool folder = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  log_line(folder ? "open-folder" : (flags & O_TRUNC) ? "open-empty" : "open", path);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  setup();
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  using OpenFn = int (*)(const char*, int, ...);
  static OpenFn f = real<OpenFn>("open");
  int fd = f(path, flags, mode);
  track_open(fd, path, flags);
  return fd;
}

int open64(const char* path, int flags, ...) {
  setup();
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  using OpenFn = int (*)(const char*, int, ...);
  static OpenFn f = real<OpenFn>("open64");
  int fd = f(path, flags, mode);
  track_open(fd, path, flags);
  return fd;
}

int openat(int dirfd, const char* path, int flags, ...) {
  setup();
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  using OpenatFn = int (*)(int, const char*, int, ...);
  static OpenatFn f = real<OpenatFn>("openat");
  int fd = f(dirfd, path, flags, mode);
  track_open(fd, path, flags);
  return fd;
}

int close(int fd) {
  setup();
  Shim& s = shim();
  if (fd >= 0 && fd < kMaxFd) s.tracked[fd] = false;
  using CloseFn = int (*)(int);
  static CloseFn f = real<CloseFn>("close");
  return f(fd);
}

ssize_t write(int fd, const void* buf, size_t n) {
  setup();
  using WriteFn = ssize_t (*)(int, const void*, size_t);
  static WriteFn f = real<WriteFn>("write");
  if (const char* p = fd_path(fd)) {
    const long take = write_plan(p, n);
    if (take < 0) return -1;
    return f(fd, buf, static_cast<size_t>(take));
  }
  return f(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  setup();
  using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
  static PwriteFn f = real<PwriteFn>("pwrite");
  if (const char* p = fd_path(fd)) {
    const long take = write_plan(p, n);
    if (take < 0) return -1;
    return f(fd, buf, static_cast<size_t>(take), at);
  }
  return f(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t at) {
  setup();
  using PwriteFn = ssize_t (*)(int, const void*, size_t, off64_t);
  static PwriteFn f = real<PwriteFn>("pwrite64");
  if (const char* p = fd_path(fd)) {
    const long take = write_plan(p, n);
    if (take < 0) return -1;
    return f(fd, buf, static_cast<size_t>(take), at);
  }
  return f(fd, buf, n, at);
}

ssize_t writev(int fd, const struct iovec* iov, int cnt) {
  setup();
  using WritevFn = ssize_t (*)(int, const struct iovec*, int);
  static WritevFn f = real<WritevFn>("writev");
  if (const char* p = fd_path(fd)) {
    size_t n = 0;
    for (int i = 0; i < cnt; ++i) n += iov[i].iov_len;
    // A gathered write fails whole or goes through whole.
    if (write_plan(p, n) != static_cast<long>(n)) {
      errno = ENOSPC;
      return -1;
    }
  }
  return f(fd, iov, cnt);
}

int ftruncate(int fd, off_t len) {
  setup();
  using TruncFn = int (*)(int, off_t);
  static TruncFn f = real<TruncFn>("ftruncate");
  if (const char* p = fd_path(fd)) {
    if (inject(Op::kWrite, "write", p)) return -1;
    log_line("truncate", p);
  }
  return f(fd, len);
}

int fsync(int fd) {
  setup();
  using SyncFn = int (*)(int);
  static SyncFn f = real<SyncFn>("fsync");
  const char* p = fd_path(fd);
  if (p) {
    if (inject(Op::kFsync, "fsync", p)) return -1;
    log_line("fsync", p);
    if (shim().nosync) return 0;
  }
  return f(fd);
}

int fdatasync(int fd) {
  setup();
  using SyncFn = int (*)(int);
  static SyncFn f = real<SyncFn>("fdatasync");
  const char* p = fd_path(fd);
  if (p) {
    if (inject(Op::kFsync, "fsync", p)) return -1;
    log_line("fsync", p);
    if (shim().nosync) return 0;
  }
  return f(fd);
}

int rename(const char* from, const char* to) {
  setup();
  using RenameFn = int (*)(const char*, const char*);
  static RenameFn f = real<RenameFn>("rename");
  if (inject(Op::kRename, "rename", to)) return -1;
  int rc = f(from, to);
  if (rc == 0) log_line("rename", from, to);
  return rc;
}

int renameat(int olddir, const char* from, int newdir, const char* to) {
  setup();
  using RenameatFn = int (*)(int, const char*, int, const char*);
  static RenameatFn f = real<RenameatFn>("renameat");
  if (inject(Op::kRename, "rename", to)) return -1;
  int rc = f(olddir, from, newdir, to);
  if (rc == 0) log_line("rename", from, to);
  return rc;
}

int renameat2(int olddir, const char* from, int newdir, const char* to, unsigned flags) {
  setup();
  using Renameat2Fn = int (*)(int, const char*, int, const char*, unsigned);
  static Renameat2Fn f = real<Renameat2Fn>("renameat2");
  if (inject(Op::kRename, "rename", to)) return -1;
  int rc = f(olddir, from, newdir, to, flags);
  if (rc == 0) log_line("rename", from, to);
  return rc;
}

int flock(int fd, int op) {
  setup();
  if (std::getenv("BBS_FAULT_NOFLOCK")) {
    errno = ENOLCK;
    return -1;
  }
  using FlockFn = int (*)(int, int);
  static FlockFn f = real<FlockFn>("flock");
  return f(fd, op);
}

int unlink(const char* path) {
  setup();
  using UnlinkFn = int (*)(const char*);
  static UnlinkFn f = real<UnlinkFn>("unlink");
  int rc = f(path);
  if (rc == 0) log_line("unlink", path);
  return rc;
}

// Leases, refused where the run must do without them.
using FcntlFn = int (*)(int, int, ...);

static int shim_fcntl(FcntlFn real_fcntl, int fd, int cmd, void* arg) {
  if (cmd == F_SETLEASE && shim().nolease) {
    errno = EINVAL;
    return -1;
  }
  return real_fcntl(fd, cmd, arg);
}

int fcntl(int fd, int cmd, ...) {
  setup();
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  static FcntlFn f = real<FcntlFn>("fcntl");
  return shim_fcntl(f, fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...) {
  setup();
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  static FcntlFn f = real<FcntlFn>("fcntl64");
  return shim_fcntl(f, fd, cmd, arg);
}

}  // extern "C"
