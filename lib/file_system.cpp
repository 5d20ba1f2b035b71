// Folder flushes, durable renames, identities and rename probes.
#include "file_system.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bbs {

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void sync_folder_of(const std::string& path, char kind) {
  const int fd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw IoError{'w', kind};
  const int rc = ::fsync(fd);
  ::close(fd);
  if (rc != 0 && errno != EINVAL) throw IoError{'w', kind};
}

void replace_file(const std::string& from, const std::string& target,
                  char kind) {
  if (::rename(from.c_str(), target.c_str()) != 0) throw IoError{'n', kind};
  // Make the new name itself durable: flush the folder that holds it.
  sync_folder_of(target, kind);
}

bool path_exists(const std::string& path, char kind) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  throw IoError{'o', kind};
}

void remove_file(const std::string& path, char kind) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
    throw IoError{'w', kind};
}

FileStamp file_stamp(const std::string& path, char kind) {
  struct stat st;
  FileStamp id;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return id;
    throw IoError{'o', kind};
  }
  id.exists = true;
  id.dev = static_cast<uint64_t>(st.st_dev);
  id.ino = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<int64_t>(st.st_size);
  id.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

void make_durable(const std::string& path, char kind) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return;
    throw IoError{'w', kind};
  }
  const int rc = ::fsync(fd);
  ::close(fd);
  if (rc != 0 && errno != EINVAL) throw IoError{'w', kind};
  sync_folder_of(path, kind);
}

namespace {

// Whether the rule of a sticky folder keeps this process from renaming
// over `target`: only the owner of the file or of the folder (or a
// privileged process) may replace a file there.
bool sticky_blocks(const std::string& target) {
  struct stat folder, file;
  if (::stat(folder_of(target).c_str(), &folder) != 0 || !(folder.st_mode & S_ISVTX)) return false;
  if (::stat(target.c_str(), &file) != 0) return false;
  const uid_t me = ::geteuid();
  return me != 0 && file.st_uid != me && folder.st_uid != me;
}

// A name in the target's folder that nothing has: the probe must never
// take the place of a file.
std::string free_name_beside(const std::string& target, const std::string& probe) {
  const size_t slash = probe.rfind('/');
  std::string name = folder_of(target) + "/" + (slash == std::string::npos ? probe : probe.substr(slash + 1));
  struct stat st;
  while (::lstat(name.c_str(), &st) == 0) name += ".probe";
  return name;
}

}  // namespace

void prove_rename(const std::string& probe, const std::string& target,
                  char kind) {
  ::unlink(probe.c_str());  // left by a stopped run; a work name of ours
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw IoError{'o', 't'};
  ::close(fd);
  const std::string across = free_name_beside(target, probe);
  if (::rename(probe.c_str(), across.c_str()) != 0) {
    ::unlink(probe.c_str());
    throw IoError{'n', kind};
  }
  ::unlink(across.c_str());
  if (sticky_blocks(target)) throw IoError{'n', kind};
}

}  // namespace bbs
