// Where a switch marker stands with the store it lies in. A marker names
// the store's folders by identity and its files by name; placing it gives
// each name its path in the store that this run was started on, and tells
// whether the marker belongs to that store at all: written in this very
// folder (not a copy of one, nor one moved to another file system), naming
// only the files CFG.BBS names and the work files of value 12, and
// writable by nobody but the store's owner and root.
#pragma once

#include <string>

#include "config.h"
#include "switch_marker.h"

namespace bbs {

struct MarkerPlace {
  enum class Kind {
    kPlaced,      // every name has its path here; judge the switch
    kNotHere,     // written for folders that are not these: never finish or discard
    kNotTrusted,  // names something outside the store, or others may write it
  };
  Kind kind = Kind::kPlaced;
  std::string why;  // kNotHere, kNotTrusted: for a person
};

/// Places `m`, read from `marker_path`, in the store of `cfg`: sets the
/// paths of its entries and texts where it is kPlaced.
MarkerPlace place_marker(const Config& cfg, const std::string& marker_path,
                         SwitchMarker& m);

/// The name of `path` for a marker: its folder in m.folders (added when it
/// is not there yet) and its last component.
MarkerName marker_name(SwitchMarker& m, const std::string& path);

/// Starts the folders of a marker that lies at `marker_path`: its own
/// folder first. Throws IoError(IoOp::kOpen, kTemp) when it cannot be known.
void start_marker_folders(SwitchMarker& m, const std::string& marker_path);

}  // namespace bbs
