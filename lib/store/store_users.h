// The store-in-use check: another process (the BBS, an operator's tool)
// that holds a store file open. A write lease tells it for the processes of
// every user in one call; /proc, looked through as fuser does, names the
// holder, and is the whole check where no lease can be taken.
#pragma once

#include <chrono>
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
/// does); std::nullopt when none, when /proc cannot be read, or when the
/// look has cost `budget` of this process's CPU time (zero: no limit; CPU
/// time, so that a busy machine does not cut it short) without finding
/// one. Files that
/// do not exist are skipped. Only the processes this one may look into are
/// seen (its own user's, or all for root), and a process that opens and
/// closes the files for every access only while it holds them.
std::optional<StoreUser> find_store_user(
    const std::vector<std::string>& paths,
    std::chrono::milliseconds budget = std::chrono::milliseconds{0});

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

/// What the in-use check could not see, for the program to say.
struct InUseCheck {
  /// Where a lease could not be taken on a file (the run is not its owner
  /// and has no CAP_LEASE, or its file system takes no leases) and /proc
  /// shows this run only its own user's processes: that user's name.
  std::string only_user;
};

/// Throws StoreInUse when another process holds one of the files open: a
/// write lease on each file tells whether anyone does (taken and given back
/// at once), and /proc names the holder within a short budget, else the
/// report says "another process". Where no lease can be taken, or this run
/// holds a descriptor of the file itself, /proc alone decides. The run must
/// hold no descriptor of these files when it asks: its own would count.
InUseCheck refuse_store_in_use(const std::vector<std::string>& paths);

/// The same for the store's data files (dir, dir2, mb, WP), named in the
/// report as CFG.BBS writes them.
InUseCheck refuse_store_in_use(const Config& cfg);

/// The line that says what the check could not see, for `program` to put
/// on standard error; empty when it saw every process.
std::string in_use_check_note(const std::string& program, const InUseCheck& check);

/// How long /proc is searched for the holder of a file that a lease showed
/// in use, before the report names "another process".
inline constexpr std::chrono::milliseconds kHolderSearchBudget{200};

/// The command name of a process (/proc/<pid>/comm); "?" when unknown.
std::string command_name(long pid);

}  // namespace bbs
