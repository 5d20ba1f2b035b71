// Folder flushes, durable renames and existence tests.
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

void sync_folder_of(const std::string& path, FileKind kind) {
  const std::string folder = folder_of(path);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw IoError(IoOp::kWrite, kind, folder);
  const int rc = ::fsync(fd);
  ::close(fd);
  if (rc != 0 && errno != EINVAL) throw IoError(IoOp::kWrite, kind, folder);
}

void replace_file(const std::string& from, const std::string& target,
                  FileKind kind) {
  if (::rename(from.c_str(), target.c_str()) != 0) throw IoError(IoOp::kRename, kind, target);
  // Make the new name itself durable: flush the folder that holds it.
  sync_folder_of(target, kind);
}

bool same_file_system(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(folder_of(a).c_str(), &sa) != 0 || ::stat(folder_of(b).c_str(), &sb) != 0)
    return true;
  return sa.st_dev == sb.st_dev;
}

bool path_exists(const std::string& path, FileKind kind) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  throw IoError(IoOp::kOpen, kind, path);
}

}  // namespace bbs
