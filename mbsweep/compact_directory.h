// Mode 2's directory compaction builds its three new files (dir2, WP, dir)
// beside the old ones and then switches to them under a commit marker, so
// that a run stopped at any point leaves either the old files or a switch
// that the next run finishes. This header names those files and steps.
#pragma once

#include <functional>
#include <string>

#include "dates.h"
#include "fileio.h"
#include "program.h"

namespace bbs {

/// Now less keep_months: mode 2 keeps the dir2 records dated at or after it.
void dir2_cutoff(const Clock& clock, unsigned keep_months, PackedDate& date,
                 PackedTime& time);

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

/// compact_directory with a probe at every step of its switch.
void compact_directory(Store& store, const Console& con,
                       const SwitchProbe& probe);

/// Finishes a switch that a stopped run had committed: renames the new
/// files still waiting over the old ones and removes the marker. Returns
/// whether there was one. Every mode runs it before touching the store.
bool finish_directory_switch(Store& store, const SwitchProbe& probe = {});

}  // namespace bbs
