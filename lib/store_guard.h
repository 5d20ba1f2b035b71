// Guards against other processes that work on the store while a run does:
// the store-in-use check through /proc, which finds a BBS that holds a data
// file open, and the typed error that ends a run it finds.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace bbs {

/// A process that holds a store file open.
struct StoreUser {
  std::string path;     // the file, as CFG.BBS gives it
  std::string program;  // its command name (/proc/<pid>/comm)
  long pid = 0;
};

/// Another process (not this one) that holds one of the files open, found
/// through /proc/<pid>/fd (device and inode compared with stat, as fuser
/// does); std::nullopt when none or when /proc cannot be read. Files that
/// do not exist are skipped. A process that opens and closes the files for
/// every access is seen only while it holds them.
std::optional<StoreUser> find_store_user(const std::vector<std::string>& paths);

/// Thrown when another process holds a store file open: the run ends with
/// exit code 1 and store_in_use_report on standard error.
struct StoreInUse {
  StoreUser user;
};

/// "\astore in use: dir.bbs is open in dosbox (pid 1234)\n".
std::string store_in_use_report(const StoreInUse& e);

/// Throws StoreInUse for the first other process that holds one of the
/// files open.
void refuse_store_in_use(const std::vector<std::string>& paths);

}  // namespace bbs
