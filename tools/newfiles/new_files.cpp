/*
 * Creates a set of files as a unit and screens the command lines of the tools that do so. A write
 * first makes sure of the folder, then looks for every name, and only then creates and fills the
 * files one by one. Exclusive creation catches a name that appears after the look, and a failure
 * removes the files created so far. Errors come back as text for the caller to print.
 */
#include "new_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace bbs {

std::string reason_of(int e) { return std::strerror(e); }

// mkdir comes first and its errno is saved, because stat may change it. stat follows links, so a
// link to a folder will do.
bool ensure_folder(const std::string& folder, std::string& error) {
  if (::mkdir(folder.c_str(), 0777) == 0) return true;
  const int e = errno;
  struct stat st {};
  if (e == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  error = folder + ": " + (e == EEXIST ? std::string("not a folder") : reason_of(e));
  return false;
}

int create_new_file(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

namespace {

// write may take only part of the bytes, so the loop goes on with the rest.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool write_new_files(const std::string& folder, const std::vector<NewFile>& files,
                     std::string& error) {
  if (!ensure_folder(folder, error)) return false;
  // All names are looked at before the first is written, so that a refusal
  // leaves the folder as it was.
  for (const NewFile& f : files) {
    const std::string path = folder + "/" + f.first;
    struct stat st {};
    // lstat does not follow links, so even a dangling one counts as existing.
    if (::lstat(path.c_str(), &st) == 0) {
      error = path + " already exists; nothing written (give a folder without it)";
      return false;
    }
    if (errno != ENOENT) {
      error = path + ": " + reason_of(errno);
      return false;
    }
  }
  std::vector<std::string> made;
  for (const NewFile& f : files) {
    const std::string path = folder + "/" + f.first;
    const int fd = create_new_file(path);
    int e = 0;
    if (fd < 0) {
      e = errno;
    } else {
      // Noted before the write, so that a half-written file is removed too, but never one that
      // this run did not create.
      made.push_back(path);
      if (!write_all(fd, f.second)) e = errno != 0 ? errno : EIO;
      if (::close(fd) != 0 && e == 0) e = errno;
    }
    if (e == 0) continue;
    // Something made it there in the meantime, or the disk is full: take
    // back what this run wrote.
    for (const std::string& m : made) ::unlink(m.c_str());
    error = path + ": " + reason_of(e) + "; nothing written";
    return false;
  }
  return true;
}

// Help is tested first, so it wins even with too many arguments.
int usage_answer(int argc, const char* const* argv, const char* usage, int most) {
  if (argc >= 2 &&
      (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (argc < 2 || argc > most + 1 || argv[1][0] == '-') {
    std::fputs(usage, stderr);
    return 2;
  }
  return -1;
}

}  // namespace bbs
