/*
 * Turns a refused flock into a reason for the operator by matching the file's identity against the
 * kernel's lock list.
 */
#include "lock_holder.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "proc_info.h"

namespace bbs {

pid_t flock_holder(std::string_view proc_locks, dev_t dev, ino_t ino) {
  for (const FlockEntry& e : flock_entries(proc_locks))
    if (e.major == major(dev) && e.minor == minor(dev) &&
        e.inode == static_cast<unsigned long long>(ino) && e.pid > 0)
      return static_cast<pid_t>(e.pid);
  return 0;
}

std::string locked_reason(int fd) {
  std::string reason = "locked by another program";
  struct stat st {};
  if (fstat(fd, &st) != 0) return reason;
  // st_dev and st_ino identify the device node, not the hardware behind it (st_rdev). A holder
  // that has let go meanwhile leaves the bare reason.
  const pid_t pid = flock_holder(read_proc_locks(), st.st_dev, st.st_ino);
  if (pid == 0) return reason;
  const std::string name = process_name(pid);
  return reason + " (PID " + std::to_string(pid) + (name.empty() ? "" : ", " + name) +
         ")";
}

}  // namespace bbs
