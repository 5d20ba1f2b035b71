// The store lock on the folder of the dir file, and who holds it.
#include "store_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cerrno>

#include "file_system.h"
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
