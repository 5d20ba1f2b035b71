// A committed switch made by hand in a scratch folder, as a stopped
// mbsweep run leaves it: the marker with the identities the files have now.
#pragma once

#include <string>
#include <vector>

#include "store_commit.h"
#include "testutil.h"

namespace bbs::test {

/// The marker's name for the files of cfg_text().
inline constexpr const char* kMarker = "dir.dat.switch";

/// Writes the marker of a switch of `files` (paths in folder `d`, in the
/// order of the renames) committed now: each old and new file as it is,
/// dir's whole records and their digest; who committed it as `origin`
/// says (nothing: a marker that does not say).
void commit_switch_by_hand(const ScratchDir& d, Compaction c,
                           const std::vector<SwitchPlan::File>& files,
                           const SwitchOrigin& origin = {});

/// The message-base switch of mbsweep 1: temp.tmp over mb.dat, then
/// temp.tmp.mbdir over dir.dat.
std::vector<SwitchPlan::File> mb_switch_files();
/// The directory switch of mbsweep 2: White Pages, dir2, dir.
std::vector<SwitchPlan::File> dir_switch_files();

}  // namespace bbs::test
