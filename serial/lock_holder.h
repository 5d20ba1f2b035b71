// Who holds the advisory lock on a serial device: the kernel lists flock
// locks in /proc/locks by process and file, and names each process in
// /proc/PID/comm.
#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>

namespace bbs {

/// The process listed in `proc_locks` (the text of /proc/locks) as holding
/// a flock lock on the file with this device and inode; 0 when none is.
/// Waiters ("->" lines) and POSIX or OFD record locks, which do not stand
/// in a flock's way, are passed over.
pid_t flock_holder(std::string_view proc_locks, dev_t dev, ino_t ino);

/// "locked by another program", with "(PID n, name)" of the holder of the
/// flock lock on the open file `fd` where the system tells it.
std::string locked_reason(int fd);

}  // namespace bbs
