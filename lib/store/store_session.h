// One run's hold on the store. Opening a session is the start of every run
// that works on the store, in one order: the CFG.BBS paths mapped to this
// host, symlinked data paths followed, the store lock taken (or the lock
// file where the file system takes no flock), other users of the store
// files looked for, the files of the run checked (none another's, each a
// regular file), the clock for a run that goes by the messages' dates, a
// stopped run's probe removed, the switch that a stopped run left committed
// resumed, refused or left for the check to report, and the files of a
// compaction checked to belong together. The session then hands out the
// store's files (Store) and owns the run's work files.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dates.h"
#include "dos_path.h"
#include "run_checks.h"
#include "store.h"
#include "store_commit.h"
#include "store_lock.h"
#include "store_owner.h"
#include "store_users.h"

namespace bbs {

/// A committed switch waits for mbsweep: the converter refuses to run.
struct SwitchPending : Error {
  SwitchPending() : Error("switch pending") {}
};

/// What the run does with a switch that a stopped run left committed.
enum class OnSwitch {
  kResume,  // finish it first (or discard, or refuse it: SwitchRefused)
  kRefuse,  // throw SwitchPending before anything is changed
  kReport,  // leave it: the check reports it
};

/// What a run is, for the start of the session.
struct SessionPlan {
  const char* program;  // starts the lines of its own: "mbsweep"
  StoreLock::Mode lock = StoreLock::Mode::kExclusive;
  /// The files the run opens, by CFG.BBS value line, mapped in this order;
  /// a path that cannot be mapped ends the run (UnmappedPath). Empty for a
  /// look that takes only the dir file's folder, where it maps, for the
  /// lock.
  std::vector<unsigned> paths = {};
  /// The files the run changes and reads, by CFG.BBS value line; a switch
  /// that is resumed changes its files as well.
  RunFiles files = {};
  OnSwitch on_switch = OnSwitch::kResume;
  /// The run builds work files beside the temp file (the switches, mode W).
  bool work_files = false;
  /// The compaction needs a dir that holds what mb holds, and an mb that
  /// holds every live record's text.
  bool needs_dir = false;
  /// The renumbering needs a White Pages file while dir holds records, and
  /// a keep_months that is a number.
  bool renumbers = false;
  /// The run judges the messages' age by the clock: one that cannot be
  /// right refuses it before anything changes.
  bool dates = false;
  /// The file (value line) the run writes in place, given a name of its
  /// own first when it has other hard links (break_hard_link); 0 for none.
  unsigned in_place = 0;
  /// The files (value lines) the run reads and may put a new file in place
  /// of, in the order the watch compares them before each commit.
  std::vector<unsigned> watched = {};
  /// The store keeps its owners (mbsweep): a run that could not give a file
  /// it writes anew the owner of the one it replaces refuses (OwnerRefusal)
  /// before anything changes, and a root run gives the store's user back
  /// the data files that are root's.
  bool keep_owners = false;
  /// The files (value lines) the run writes anew in place of old ones; a
  /// stopped switch that is resumed and a hard-linked in_place file count
  /// as well.
  std::vector<unsigned> renewed = {};
};

/// What the session tells the program as it goes, for the lines the
/// program writes.
struct SessionEvents {
  /// The CFG.BBS paths that the drive mapping moved, once the run has
  /// mapped them: the program's lines name such a file both ways.
  std::function<void(const MappedNames&)> mapped;
  /// The store lock could not be taken for another reason than a holder.
  std::function<void(int errnum)> unlocked;
  /// A data file that an open created because it was missing.
  std::function<void(const std::string& path)> created;
  /// The store-in-use check could not take a lease on some file, and saw
  /// only the processes of the run's own user.
  std::function<void(const InUseCheck&)> unseen;
  /// The stopped switch that was resumed, when there was one.
  std::function<void(const SwitchOutcome&)> resumed;
  /// A data file of root's given back to the store's owner (keep_owners).
  std::function<void(const std::string& path, const StoreOwner& owner)> given_back;
};

class StoreSession {
 public:
  /// Starts the run on `cfg` (loaded; its paths are mapped in place).
  /// Throws what refuses the run: UnmappedPath, StoreInUse, StoreRefusal,
  /// OwnerRefusal, IoError, SwitchRefused, SwitchPending.
  StoreSession(Config& cfg, const Clock& clock, const SessionPlan& plan,
               const SessionEvents& events);
  StoreSession(const StoreSession&) = delete;
  StoreSession& operator=(const StoreSession&) = delete;

  /// The run's files; not for a look that only holds the lock (kReport).
  Store& store() { return *store_; }
  bool locked() const { return lock_ && lock_->held(); }

  /// Runs the work of the run. A refusal that has put its own files right
  /// (StoreChanged, SwitchRefused) and success leave the work files as
  /// they are; any other failure removes the uncommitted ones.
  template <class Work>
  void run(Work&& work) {
    try {
      work(*store_);
    } catch (const StoreChanged&) {
      store_->work_files.dismiss();
      throw;
    } catch (const SwitchRefused&) {
      store_->work_files.dismiss();
      throw;
    }
    store_->work_files.dismiss();
  }

 private:
  std::optional<StoreLock> lock_;
  std::optional<Store> store_;  // with the run's work files
};

}  // namespace bbs
