// Folder flushes, durable renames, identities, links and rename probes.
#include "file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "unique_handles.h"

namespace bbs {

ssize_t read_full_at(int fd, void* buf, size_t n, uint64_t at) {
  auto* out = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(at + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

int opened_regular_error(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  return S_ISREG(st.st_mode) ? 0 : not_regular_error(st.st_mode);
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void sync_folder_of(const std::string& path, FileKind kind) {
  const std::string folder = folder_of(path);
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) throw IoError(IoOp::kWrite, kind, folder, errno);
  if (::fsync(fd.get()) != 0 && errno != EINVAL)
    throw IoError(IoOp::kWrite, kind, folder, errno);
}

void replace_file(const std::string& from, const std::string& target, FileKind kind) {
  if (::rename(from.c_str(), target.c_str()) != 0)
    throw IoError(IoOp::kRename, kind, target, errno);
  // Make the new name itself durable: flush the folder that holds it.
  sync_folder_of(target, kind);
}

bool path_exists(const std::string& path, FileKind kind) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  throw IoError(IoOp::kOpen, kind, path, errno);
}

namespace {

// Where the link `p` leads, one step: `p` itself when it is no link or
// cannot be read.
std::string follow_links_once(const std::string& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
  std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
  const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return p;
  std::string target(buf.data(), static_cast<size_t>(n));
  if (target[0] == '/' || folder_of(p) == ".") return target;
  return folder_of(p) + "/" + target;
}

}  // namespace

std::string follow_links(const std::string& path) {
  std::string p = path;
  // As many links as the system itself follows; a longer chain is left to
  // the open, which reports it.
  for (int hops = 0; hops < 40; ++hops) {
    const std::string next = follow_links_once(p);
    if (next == p) return p;
    p = next;
  }
  return path;
}

bool may_follow_link(const std::string& path) {
  if (::geteuid() != 0) return true;
  struct stat end;
  std::vector<uid_t> owners;  // of the links on the way
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    owners.push_back(st.st_uid);
    const std::string next = follow_links_once(p);
    if (next == p) break;
    p = next;
  }
  if (owners.empty()) return true;
  const bool target = ::stat(path.c_str(), &end) == 0;
  for (uid_t uid : owners)
    if (uid != 0 && (!target || uid != end.st_uid)) return false;
  return true;
}

std::optional<FileOwner> owner_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileOwner{st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
}

std::optional<FileOwner> owner_from_folder(const std::string& folder) {
  std::optional<FileOwner> o = owner_of(folder);
  if (o) o->mode &= 0666;
  return o;
}

bool give_owner(int fd, const FileOwner& owner, FileKind kind, const std::string& path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) throw IoError(IoOp::kWrite, kind, path, errno);
  const bool chown = st.st_uid != owner.uid || st.st_gid != owner.gid;
  if (chown && ::fchown(fd, owner.uid, owner.gid) != 0)
    throw IoError(IoOp::kWrite, kind, path, errno);
  // After the owner: a change of owner drops the set-id bits.
  const bool chmod = chown || (st.st_mode & 07777) != owner.mode;
  if (chmod && ::fchmod(fd, owner.mode) != 0)
    throw IoError(IoOp::kWrite, kind, path, errno);
  return chmod;
}

void give_owner(const std::string& path, const FileOwner& owner, FileKind kind) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) throw IoError(IoOp::kWrite, kind, path, errno);
  struct stat st;
  // A file with other names may have been linked in since the name was
  // looked at: it is never given away.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
    throw IoError(IoOp::kWrite, kind, path, EINVAL);
  // The new owner must survive a power cut with the name the file takes.
  if (give_owner(fd.get(), owner, kind, path) && ::fsync(fd.get()) != 0 &&
      errno != EINVAL)
    throw IoError(IoOp::kWrite, kind, path, errno);
}

namespace {

// The absolute name of `path` with its folders resolved as far as they
// exist.
std::string resolved_name(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(path), ec);
  if (ec) return fs::path(path).lexically_normal().string();
  const fs::path canon = fs::weakly_canonical(abs.parent_path(), ec);
  if (!ec) abs = canon / abs.filename();
  return abs.lexically_normal().string();
}

}  // namespace

FileIdentity::FileIdentity(std::string path) : path_(std::move(path)) {
  struct stat st;
  if (!path_.empty() && ::stat(path_.c_str(), &st) == 0) {
    exists_ = true;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
  }
}

const std::string& FileIdentity::resolved() const {
  if (!looked_ && !path_.empty()) resolved_ = resolved_name(follow_links(path_));
  looked_ = true;
  return resolved_;
}

bool FileIdentity::same_file(const FileIdentity& o) const {
  if (path_.empty() || o.path_.empty()) return false;
  if (exists_ && o.exists_) return dev_ == o.dev_ && ino_ == o.ino_;
  if (exists_ != o.exists_) return false;
  return !resolved().empty() && resolved() == o.resolved();
}

bool same_file(const std::string& a, const std::string& b) {
  return same_file(identify(a), identify(b));
}

namespace {

bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

bool copy_contents(int from, int to) {
  std::vector<char> buf(64 * 1024);
  for (;;) {
    const ssize_t got = ::read(from, buf.data(), buf.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!write_all(to, buf.data(), static_cast<size_t>(got))) return false;
  }
}

}  // namespace

void break_hard_link(const std::string& path, FileKind kind) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink <= 1) return;
  const size_t slash = path.rfind('/');
  std::string copy = folder_of(path) + "/" +
                     (slash == std::string::npos ? path : path.substr(slash + 1)) +
                     ".XXXXXX";
  UniqueFd to(::mkostemp(copy.data(), O_CLOEXEC));
  if (!to) throw IoError(IoOp::kWrite, kind, path, errno);
  int err = 0;  // the errno of the first step that failed
  auto done = [&](bool ok) {
    if (!ok && err == 0) err = errno != 0 ? errno : EIO;
    return ok;
  };
  errno = 0;
  bool ok;
  {
    const UniqueFd from(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    ok = done(static_cast<bool>(from)) && done(copy_contents(from.get(), to.get()));
  }
  // The new file takes the old one's permissions, and its owner where the
  // run may give it.
  if (ok) {
    try {
      give_owner(to.get(),
                 {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)}, kind,
                 path);
    } catch (const IoError& e) {
      err = e.errnum;
      ok = false;
    }
  }
  ok = ok && done(::fsync(to.get()) == 0);
  ok = done(to.close() == 0) && ok;
  ok = ok && done(::rename(copy.c_str(), path.c_str()) == 0);
  if (!ok) {
    ::unlink(copy.c_str());
    throw IoError(IoOp::kWrite, kind, path, err);
  }
  sync_folder_of(path, kind);
}

bool exchange_files(const std::string& a, const std::string& b, FileKind kind) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
    return true;
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return false;
  throw IoError(IoOp::kRename, kind, b, errno);
}

void remove_file(const std::string& path, FileKind kind) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
    throw IoError(IoOp::kWrite, kind, path, errno);
}

FileStamp file_stamp(const std::string& path, FileKind kind) {
  struct stat st;
  FileStamp id;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return id;
    throw IoError(IoOp::kOpen, kind, path, errno);
  }
  id.exists = true;
  id.dev = static_cast<uint64_t>(st.st_dev);
  id.ino = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<int64_t>(st.st_size);
  id.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

void make_durable(const std::string& path, FileKind kind) {
  {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
      if (errno == ENOENT) return;
      throw IoError(IoOp::kWrite, kind, path, errno);
    }
    if (::fsync(fd.get()) != 0 && errno != EINVAL)
      throw IoError(IoOp::kWrite, kind, path, errno);
  }
  sync_folder_of(path, kind);
}

namespace {

// Whether the rule of a sticky folder keeps this process from renaming
// over `target`: only the owner of the file or of the folder (or a
// privileged process) may replace a file there.
bool sticky_blocks(const std::string& target) {
  struct stat folder, file;
  if (::stat(folder_of(target).c_str(), &folder) != 0 || !(folder.st_mode & S_ISVTX))
    return false;
  if (::stat(target.c_str(), &file) != 0) return false;
  const uid_t me = ::geteuid();
  return me != 0 && file.st_uid != me && folder.st_uid != me;
}

// The probe's name in the target's folder: its own name there, so that a
// stop anywhere leaves nothing but that one name (in the work folder, or in
// the target's), which the next run removes. Only where that name holds
// another file does the probe take a name that nothing has there.
std::string probe_name_beside(const std::string& target, const std::string& probe,
                              const struct stat& own) {
  const size_t slash = probe.rfind('/');
  std::string name = folder_of(target) + "/" +
                     (slash == std::string::npos ? probe : probe.substr(slash + 1));
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0 ||
      (st.st_dev == own.st_dev && st.st_ino == own.st_ino))
    return name;
  while (::lstat(name.c_str(), &st) == 0) name += ".probe";
  return name;
}

}  // namespace

void prove_rename(const std::string& probe, const std::string& target, FileKind kind) {
  ::unlink(probe.c_str());  // left by a stopped run; a work name of ours
  struct stat own;
  {
    const UniqueFd fd(
        ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd || ::fstat(fd.get(), &own) != 0)
      throw IoError(IoOp::kOpen, FileKind::kTemp, probe, errno);
  }
  // A failure names the work file's side: that is where the temp file
  // (CFG.BBS value 12) must move to. Where the target's folder is the work
  // folder, the probe's name there is the probe itself: the rename is then
  // one of a file onto itself, which still fails across a bind mount.
  const std::string across = probe_name_beside(target, probe, own);
  if (::rename(probe.c_str(), across.c_str()) != 0) {
    const int err = errno;
    ::unlink(probe.c_str());
    throw IoError(IoOp::kRename, kind, probe, err);
  }
  ::unlink(across.c_str());
  if (sticky_blocks(target)) throw IoError(IoOp::kRename, kind, target, EPERM);
}

}  // namespace bbs
