// What /proc tells of other processes: the flock locks of /proc/locks and a
// process's command name. The bottom layer, shared by lib/ and serial/.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bbs {

/// One flock lock held (not waited for), as /proc/locks lists it.
struct FlockEntry {
  long pid = 0;
  unsigned major = 0, minor = 0;  // the device, as the kernel numbers it
  unsigned long long inode = 0;
};

/// The held flock locks of a /proc/locks text, in its order; lines of
/// other locks, waiters ("->") and lines that are cut short are skipped.
std::vector<FlockEntry> flock_entries(std::string_view proc_locks);

/// The text of /proc/locks; empty when it cannot be read.
std::string read_proc_locks();

/// The command name of a process (/proc/<pid>/comm) without its line end;
/// empty when unknown.
std::string process_name(long pid);

}  // namespace bbs
