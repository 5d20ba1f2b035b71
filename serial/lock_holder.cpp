/*
 * Finds which process holds a flock on an open file and words it for the operator. The file's
 * device and inode are matched against the text of /proc/locks, and the PID found there leads to
 * the process name. A lookup that fails only shortens the message.
 */
#include "lock_holder.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace bbs {

namespace {

std::string file_text(const std::string& path) {
  // A file that cannot be opened yields empty text, which callers treat as nothing found.
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// "MAJ:MIN:INODE", major and minor in hex, the inode in decimal.
bool same_file(const std::string& field, dev_t dev, ino_t ino) {
  const char* p = field.c_str();
  char* end = nullptr;
  const unsigned long major_no = std::strtoul(p, &end, 16);
  // Each number must stop exactly at its separator; "fe:00:10954307" gives major 254, minor 0 and
  // inode 10954307.
  if (*end != ':') return false;
  const unsigned long minor_no = std::strtoul(end + 1, &end, 16);
  if (*end != ':') return false;
  const unsigned long long inode = std::strtoull(end + 1, &end, 10);
  if (*end != '\0') return false;
  return major_no == major(dev) && minor_no == minor(dev) && inode == ino;
}

}  // namespace

pid_t flock_holder(std::string_view proc_locks, dev_t dev, ino_t ino) {
  std::istringstream lines{std::string(proc_locks)};
  std::string line;
  while (std::getline(lines, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10954307 0 EOF"
    std::istringstream words(line);
    std::string id, type, mode, access, pid, file;
    // An arrow in the second field marks a process waiting for the lock, not its holder.
    if (!(words >> id >> type) || type == "->") continue;
    if (type != "FLOCK" || !(words >> mode >> access >> pid >> file)) continue;
    if (!same_file(file, dev, ino)) continue;
    const long n = std::strtol(pid.c_str(), nullptr, 10);
    if (n > 0) return static_cast<pid_t>(n);
  }
  return 0;
}

std::string locked_reason(int fd) {
  std::string reason = "locked by another program";
  struct stat st {};
  if (fstat(fd, &st) != 0) return reason;
  const pid_t pid = flock_holder(file_text("/proc/locks"), st.st_dev, st.st_ino);
  if (pid == 0) return reason;
  // The process may have ended since the table was read; the name is then empty and the PID stands
  // alone.
  std::string name = file_text("/proc/" + std::to_string(pid) + "/comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return reason + " (PID " + std::to_string(pid) + (name.empty() ? "" : ", " + name) +
         ")";
}

}  // namespace bbs
