// The store lock on the folder of the dir file, and who holds it.
#include "store_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "file_system.h"

namespace bbs {

StoreUser find_lock_holder(dev_t dev, ino_t ino) {
  StoreUser holder;
  std::ifstream locks("/proc/locks");
  std::string line;
  long by_inode = 0;  // a holder of the inode on another device number
  while (std::getline(locks, line)) {
    std::istringstream in(line);
    std::string id, type, advisory, access, pid, where;
    if (!(in >> id >> type)) continue;
    if (type == "->") continue;  // a process waiting for the lock
    if (type != "FLOCK" || !(in >> advisory >> access >> pid >> where)) continue;
    unsigned maj = 0, min = 0;
    unsigned long long inode = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &maj, &min, &inode) != 3) continue;
    if (inode != static_cast<unsigned long long>(ino)) continue;
    const long p = std::strtol(pid.c_str(), nullptr, 10);
    if (p <= 0 || p == static_cast<long>(::getpid())) continue;
    // Some file systems (btrfs subvolumes) show stat another device number
    // than /proc/locks: the inode alone then decides.
    if (maj == major(dev) && min == minor(dev)) {
      holder.pid = p;
      break;
    }
    if (by_inode == 0) by_inode = p;
  }
  if (holder.pid == 0) holder.pid = by_inode;
  if (holder.pid > 0) holder.program = command_name(holder.pid);
  return holder;
}

StoreLock::StoreLock(const Config& cfg, Mode mode) {
  // The folder of the file that the dir path's links lead to, as the
  // programs that change the store take it.
  const std::string folder = folder_of(follow_links(cfg.dir_path));
  fd_ = UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd_) return;
  const int op = (mode == Mode::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  // A holder that ends between the refusal and the look-up in /proc/locks
  // has given the lock back: one more try.
  for (int tries = 0; tries < 2; ++tries) {
    int rc;
    do {
      rc = ::flock(fd_.get(), op);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return;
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
}
}  // namespace bbs
