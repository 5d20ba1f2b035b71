// The one switch protocol by which mbsweep replaces files that must change
// together: the message-base compaction (mode 1) switches to a new mb file
// and a new dir, the directory compaction (mode 2) to a new White Pages
// file, dir2 and dir. Every new file is built complete beside the temp
// file and flushed; a commit marker beside dir then commits the switch, and
// after it only renames remain:
//
//   1. (the mode) build each new file, flush it to disk;
//   2. commit_switch: the work folder and every old file on disk, every
//      rename proved by a probe, the store checked against what the run
//      read, the marker written and flushed with its folder;
//   3. finish_switch: each new file renamed over its old one (dir last),
//      each followed by a flush of the target's folder; then the marker
//      removed and its folder flushed.
//
// A stopped switch is resumed by the next run (resume_switch) only while
// each remaining old file is still the file the marker recorded; a switch
// whose files changed before any was replaced is discarded, records that
// the BBS appended to dir after part of it was replaced are carried over,
// and anything else is refused without touching the store.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "config.h"
#include "store.h"
#include "switch_files.h"
#include "switch_marker.h"
#include "switch_place.h"
#include "switch_verdict.h"

namespace bbs {

/// The points of a switch, in the order a run reaches them.
enum class SwitchStep {
  kDir2Built,   // mode 2: new dir2 complete and on disk
  kWpBuilt,     // mode 2: new WP complete and on disk
  kDirBuilt,    // mode 2: new dir complete and on disk
  kCommitted,   // marker on disk: from here the switch is finished
  kMbReplaced,  // each old file renamed over, in the order of the switch
  kWpReplaced,
  kDir2Replaced,
  kDirReplaced,
  kFinished,  // marker gone
};
/// Called after each step; a crash test stops the run there by throwing.
using SwitchProbe = std::function<void(SwitchStep)>;
inline void report_step(const SwitchProbe& probe, SwitchStep step) {
  if (probe) probe(step);
}

/// A built switch: its work files are complete and on disk.
struct SwitchPlan {
  Compaction compaction = Compaction::kMessageBase;
  struct File {
    SwitchRole role;
    std::string work, target;
  };
  std::vector<File> files;   // in the order of the renames, dir last
  uint32_t dir_records = 0;  // the whole records of dir as the build read them
  uint64_t dir_digest = 0;   // their RecordDigest
};

/// Someone else wrote a file of the store while the run worked: the run
/// stops before its commit, its work files removed, nothing changed.
struct StoreChanged : Error {
  explicit StoreChanged(std::string path)
      : Error("store changed"), path(std::move(path)) {}
  std::string path;  // as CFG.BBS gives it
};
/// A committed switch that cannot be finished, and why; nothing changed.
struct SwitchRefused : Error {
  explicit SwitchRefused(std::string reason)
      : Error("switch refused"), reason(std::move(reason)) {}
  std::string reason;
};

/// Step 2, the commit point. Throws IoError(IoOp::kRename, kind) when a rename could
/// not be made, StoreInUse when another process holds a store file open,
/// StoreChanged when a file differs from what the run read.
void commit_switch(Store& store, const SwitchPlan& plan);

/// What finishing a switch came to.
struct SwitchOutcome {
  bool found = false;      // a marker was there
  bool discarded = false;  // the old files stay; the work files are gone
  std::string changed;     // discarded: the file that changed
  std::string reason;      // discarded: how
  uint32_t carried = 0;    // records appended to dir meanwhile, carried over
  std::string dir;         // the dir they were appended to
  SwitchOrigin origin;     // found: the run that committed it, as the marker says
};

/// Step 3 right after this run's own commit of `plan`. A file that changed
/// before the first rename discards the switch and throws StoreChanged;
/// once done, the run's watch holds the new files.
SwitchOutcome finish_switch(Store& store, const SwitchPlan& plan,
                            const SwitchProbe& probe = {});

/// At the start of every run: finishes, discards or refuses (SwitchRefused)
/// the switch that a stopped run left committed.
SwitchOutcome resume_switch(Store& store, const SwitchProbe& probe = {});

/// Mode W's step: the new file takes the old one's name, unless another
/// process holds the store (StoreInUse) or a watched file differs from what
/// the run read, even in the moment before the rename (StoreChanged, the
/// new file removed, the old one in place).
void replace_unless_changed(Store& store, const std::string& work,
                            const std::string& target, FileKind kind);

/// A stopped switch as the next run will find it, for mbcheck.
struct SwitchInspection {
  bool present = false;   // the marker exists
  bool earlier = false;   // it is of the format before this one (never trusted)
  bool readable = false;  // it holds a whole marker
  MarkerPlace place;      // readable: whether it belongs here; checks and verdict
                          // only where it is kPlaced
  std::vector<std::string> holdings;  // kNotHere: which file of this store holds what
  SwitchMarker marker;
  std::vector<EntryCheck> checks;
  SwitchVerdict verdict;  // kCarryOver only when the appended records pass
  uint32_t appended = 0;  // kCarryOver: records to carry over
};
/// The switch that the marker at `marker` (SwitchFiles::marker) describes.
SwitchInspection inspect_switch(const Config& cfg, const std::string& marker);

/// Removes the probe that a stopped run left, beside the temp file or in
/// the folder of a file of the switch (the one name a probe has there).
/// `probe` is the run's probe name (SwitchFiles::probe). Errors are ignored.
void remove_leftover_probes(const Config& cfg, const std::string& probe);

}  // namespace bbs
