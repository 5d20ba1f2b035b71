// The names of a switch's work files and marker, worked out once a run.
#pragma once

#include <string>
#include <vector>

#include "config.h"

namespace bbs {

/// The work files of the switches, beside the temp file, and the marker,
/// beside dir: a later run finds it from dir alone, and every path it needs
/// is written in it.
struct SwitchFiles {
  std::string new_mb;        // the temp file: the new message base
  std::string new_wp;        // the White Pages with translated message numbers
  std::string new_dir2;      // kept dir2 records, then the removed ones of dir
  std::string mb_dir;        // mode 1: dir with the offsets of the new mb file
  std::string new_dir;       // mode 2: the live records, renumbered
  std::string probe;         // renamed into each target's folder before a commit
  std::string marker;        // present from the commit until the switch is done
  std::string marker_draft;  // the marker while it is being written

  /// The files a run builds, which are its own until the marker commits
  /// them: every name above but the marker's.
  std::vector<std::string> work_names() const;
};
/// The names for a configuration whose paths are final (mapped, links
/// followed). A work name never takes one of the store's own files.
SwitchFiles switch_files(const Config& cfg);

}  // namespace bbs
