// The two commit protocols by which mbsweep replaces files that must change
// together, side by side: mode 1 puts a new mb file in place under a
// pending name, mode 2 switches to new dir2, WP and dir files under a
// marker. Here are the work files they leave while they run, their commit
// and finishing steps, and the test for a stopped run that the next
// mbsweep run finishes before it touches anything else.
#pragma once

#include <functional>
#include <string>

#include "config.h"
#include "store.h"

namespace bbs {

// Mode 1: the pending message base ------------------------------------
//
//   1. (mode 1) the live texts into the temp file, each live record's new
//      place into its new_offset; temp file and dir flushed to disk;
//   2. commit_pending_mb: rename the temp file to the pending name and
//      flush the folder;
//   3. switch_text_offsets: text_offset = new_offset for every live
//      record; dir flushed to disk;
//   4. install_pending_mb: rename the pending file over the mb file.

/// The name under which the compaction commits its new mb file before the
/// directory is switched to it; present only while a compaction is pending.
std::string pending_mb_path(const Config& cfg);

/// Step 2, the commit point. A temp file on another file system than the
/// message base is refused here, while dir and mb still agree, so that the
/// last rename cannot fail once the directory has moved to the new file.
void commit_pending_mb(Store& store);

/// Step 3: every live record on the walk along `next` moves to its new
/// place. The dir file is on disk when it returns.
void switch_text_offsets(Store& store);

/// Step 4: the pending file takes the mb file's name.
void install_pending_mb(Store& store);

/// A pending mb file that does not fit the directory: something other than
/// mbsweep changed the store since it was committed.
struct PendingMbMismatch {
  std::string path;
};

/// Steps 3 and 4 of a compaction that a stopped run had committed; nothing
/// when no pending file exists. A pending file that does not fit the
/// directory is never put in place: PendingMbMismatch is thrown before
/// anything has changed, and the file is left to the operator.
void finish_pending_mb(Store& store);

// Mode 2: the directory switch ----------------------------------------
//
//   1. (mode 2) build new dir2, new WP, new dir, each flushed to disk;
//   2. commit_directory_switch: create the marker and flush its folder;
//   3. rename new dir2 over dir2, new WP over WP, new dir over dir, each
//      followed by a flush of the target's folder;
//   4. remove the marker and flush its folder.

/// The work files of one directory switch, all beside `temp_path`.
struct SwitchFiles {
  std::string new_dir2;  // kept dir2 records, then the removed ones of dir
  std::string new_wp;    // the White Pages with translated message numbers
  std::string new_dir;   // the live records, renumbered
  std::string marker;    // present from the commit until the switch is done
};
SwitchFiles switch_files(const Config& cfg);

/// The points of a switch, in the order a run reaches them.
enum class SwitchStep {
  kDir2Built,     // new dir2 complete and on disk
  kWpBuilt,       // new WP complete and on disk
  kDirBuilt,      // new dir complete and on disk
  kCommitted,     // marker on disk: from here the switch is finished
  kDir2Replaced,  // each old file renamed over, in this order
  kWpReplaced,
  kDirReplaced,
  kFinished,  // marker gone
};
/// Called after each step; a crash test stops the run there by throwing.
using SwitchProbe = std::function<void(SwitchStep)>;
inline void report_step(const SwitchProbe& probe, SwitchStep step) {
  if (probe) probe(step);
}

/// Step 2, the commit point.
void commit_directory_switch(const SwitchFiles& files);

/// Steps 3 and 4. A work file that is gone was renamed by an earlier,
/// stopped run.
void complete_directory_switch(const Config& cfg, const SwitchFiles& files,
                               const SwitchProbe& probe);

/// Finishes a switch that a stopped run had committed: renames the new
/// files still waiting over the old ones and removes the marker. Returns
/// whether there was one. Every mode runs it before touching the store.
bool finish_directory_switch(Store& store, const SwitchProbe& probe = {});

// Both ------------------------------------------------------------------

/// What a stopped mbsweep run left committed for the next run to finish.
/// Until then dir, mb and WP do not fit together, and the next mbsweep
/// run would put its new files over anything written meanwhile.
struct UnfinishedRun {
  bool directory_switch = false;  // the switch marker exists
  bool pending_mb = false;        // the pending mb file exists
  bool any() const { return directory_switch || pending_mb; }
};

/// Tests for the two commit points the way mbsweep does before it
/// finishes them (path_exists).
UnfinishedRun unfinished_run(const Config& cfg);

}  // namespace bbs
