// The store-in-use check: another process (the BBS, an operator's tool)
// that holds a store file open, found through /proc as fuser finds it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "error.h"

namespace bbs {

/// A process that holds a store file open, or the store lock.
struct StoreUser {
  std::string path;     // the file, as CFG.BBS gives it
  std::string program;  // its command name (/proc/<pid>/comm)
  long pid = 0;
  std::string host = {};  // a lock file's run on another host: that host
};

/// Another process (not this one) that holds one of the files open, found
/// through /proc/<pid>/fd (device and inode compared with stat, as fuser
/// does); std::nullopt when none or when /proc cannot be read. Files that
/// do not exist are skipped. A process that opens and closes the files for
/// every access is seen only while it holds them.
std::optional<StoreUser> find_store_user(const std::vector<std::string>& paths);

/// Thrown when another process holds a store file open, or the store lock:
/// the run ends with exit code 1 and store_in_use_report on standard error.
struct StoreInUse : Error {
  enum class Hold { kOpen, kLocked };
  explicit StoreInUse(StoreUser user, Hold hold = Hold::kOpen)
      : Error("store in use"), user(std::move(user)), hold(hold) {}
  StoreUser user;
  Hold hold = Hold::kOpen;
};

/// "\astore in use: dir.bbs is open in dosbox (pid 1234)\n", or for the
/// lock "\astore in use: dir.bbs is locked by mbsweep (pid 1234)\n" (a lock
/// file of another host: "... (pid 1234) on host other\n").
std::string store_in_use_report(const StoreInUse& e);

/// Throws StoreInUse for the first other process that holds one of the
/// files open.
void refuse_store_in_use(const std::vector<std::string>& paths);

/// The same for the store's data files (dir, dir2, mb, WP), named in the
/// report as CFG.BBS writes them.
void refuse_store_in_use(const Config& cfg);

/// The command name of a process (/proc/<pid>/comm); "?" when unknown.
std::string command_name(long pid);

}  // namespace bbs
