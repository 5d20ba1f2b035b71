// Guards against what can make a run destroy the store before it starts:
// another run or the BBS working on the same store (the store lock and the
// store-in-use check through /proc), and a configuration whose files
// overlap or are no regular files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config.h"

namespace bbs {

// The store-in-use check -------------------------------------------------

/// A process that holds a store file open, or the store lock.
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

/// Thrown when another process holds a store file open, or the store lock:
/// the run ends with exit code 1 and store_in_use_report on standard error.
struct StoreInUse {
  StoreUser user;
  enum class Hold { kOpen, kLocked };
  Hold hold = Hold::kOpen;
};

/// "\astore in use: dir.bbs is open in dosbox (pid 1234)\n", or for the
/// lock "\astore in use: dir.bbs is locked by mbsweep (pid 1234)\n".
std::string store_in_use_report(const StoreInUse& e);

/// Throws StoreInUse for the first other process that holds one of the
/// files open.
void refuse_store_in_use(const std::vector<std::string>& paths);

/// The same for the store's data files (dir, dir2, mb, WP), named in the
/// report as CFG.BBS writes them.
void refuse_store_in_use(const Config& cfg);

// The store lock -----------------------------------------------------------

/// An advisory lock (flock) on the folder that holds the dir file, held
/// from construction to destruction and released by the system when the
/// process ends, however it ends. The folder stands for the store: it is
/// there before the dir file is, it stays the same when mode 2 renames a
/// new dir file into place, every name of it leads to the same inode, and
/// no reader of the store files locks it.
class StoreLock {
 public:
  enum class Mode { kExclusive, kShared };
  /// Takes the lock without waiting. Throws StoreInUse (kLocked) naming the
  /// holder from /proc/locks when another process has it. A folder that
  /// cannot be opened, or a file system without locks, leaves the run
  /// unlocked (error() tells why): the run's own opens report such a folder.
  StoreLock(const Config& cfg, Mode mode);
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  bool held() const { return fd_ >= 0; }
  /// The errno of a lock that could not be taken for another reason than a
  /// holder; 0 when held or when the folder is missing.
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

/// The process that holds a flock on the file with this device and inode,
/// read from /proc/locks; pid 0 when none is listed.
StoreUser find_lock_holder(dev_t dev, ino_t ino);

// Checks of the configuration at the start of a run -------------------------

/// What one run does with the files CFG.BBS names, by value line (1-12).
struct RunFiles {
  std::vector<unsigned> changed;  // rebuilt, written or emptied (temp included)
  std::vector<unsigned> read;     // read only
};

/// Why a run refuses to start, found before it has opened anything for
/// writing; the run ends with exit code 1 and store_refusal_report.
struct StoreRefusal {
  enum class Why {
    kSameFile,  // `line` (changed) is the file of `other`
    kNoDir,     // modes 1 and 2: the dir file is missing
    kEmptyDir,  // modes 1 and 2: no record in dir while mb holds `bytes`
  };
  Why why;
  unsigned line = 0;
  unsigned other = 0;
  uint64_t bytes = 0;
};

/// "\atemp file (CFG.BBS value 12) is the mb file (value 4)\n" and the
/// like; value lines numbered from 1, as the documentation numbers them.
std::string store_refusal_report(const StoreRefusal& e);

/// What the file of value line n (1-12, 24) is called in messages: "dir
/// file", "temp file".
std::string cfg_file_name(unsigned line);

/// Every file that `files.changed` names which is also another file that
/// CFG.BBS names (values 1-12 and 24), each pair once; the temp file counts
/// among the changed ones of every run that uses it, and so its work files.
std::vector<StoreRefusal> find_same_files(const Config& cfg, const RunFiles& files);

/// Throws StoreRefusal when a changed file is another named file, and the
/// open report (IoError(kOpen, kind)) when a file of the run exists and is no
/// regular file (a FIFO, a device, a folder): tested with stat, so nothing
/// is opened and nothing blocks.
void check_run_files(const Config& cfg, const RunFiles& files);

/// Modes 1 and 2: the dir file must exist, and must hold a record when the
/// mb file holds bytes; otherwise the compaction would empty the message
/// base. Throws StoreRefusal.
void check_dir_for_compaction(const Config& cfg);

/// The temp file and the other work files of a switch that are there as
/// regular files while no commit waits for the next run: the partial files
/// of a run that stopped before its commit. Throws IoError when a name
/// cannot be looked up.
std::vector<std::string> uncommitted_work_files(const Config& cfg);

/// Removes the files uncommitted_work_files() names. Errors are ignored.
void remove_uncommitted_work_files(const Config& cfg);

}  // namespace bbs
