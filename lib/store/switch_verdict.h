// The verdict on a stopped switch: where each of its files stands, and
// whether the next run finishes it, discards it, carries records over or
// refuses. Pure rules, for mbsweep's resume and mbcheck's report.
#pragma once

#include <string>
#include <vector>

#include "file_system.h"
#include "switch_marker.h"

namespace bbs {

/// Where one file of a switch stands now.
enum class EntryState {
  kWaiting,   // the old file is as recorded, the new one waits beside it
  kReplaced,  // the new file has taken the old one's name
  kChanged,   // the new one waits, but the old file is not as recorded
  kLost,      // the new file is gone or changed, and is not in place
};
struct EntryCheck {
  EntryState state = EntryState::kWaiting;
  bool grew_in_place = false;  // kChanged: the same file, not shorter
  // kReplaced by an exchange: the old file still has the work file's name,
  // until the run has seen that nobody wrote it in the moment before.
  bool old_left = false;
  bool old_written = false;    // it was written after the commit
  bool new_untouched = false;  // the new file is as it was at the commit
  std::string what;            // for a person: what is not as recorded
  // Judged as the next run leaves it once it has put back an old file that
  // an exchange left under the work name and that was written then (the
  // new one untouched): the state is that of the files exchanged back.
  bool put_back = false;
  // Dir, where no lease held the BBS off: the old dir was written in the
  // moment of its exchange and the new one after it. The old one lies at
  // the work name unless the files were exchanged back since (old_left).
  bool both_written = false;
};
EntryCheck check_entry(const SwitchEntry& e, const FileStamp& target_now,
                       const FileStamp& work_now);

/// What the next run does with a switch.
struct SwitchVerdict {
  enum class Action { kFinish, kDiscard, kCarryOver, kRefuse };
  Action action = Action::kFinish;
  size_t replaced = 0;  // files already in place, from the first
  std::string changed;  // kDiscard, kRefuse: the file at issue
  std::string detail;   // kDiscard, kRefuse: what changed
  std::string reason;   // the same, with the files already replaced
};
/// The rules: a switch is finished while every file not yet replaced is as
/// recorded; discarded when one changed and none is replaced yet; carried
/// over (subject to the check of what was appended) when some are replaced
/// and only dir, the last, grew in place; refused otherwise.
SwitchVerdict judge_switch(const SwitchMarker& m, const std::vector<EntryCheck>& checks);

/// "mb.dat is the new file already, and " for the first `replaced` files.
std::string already_new(const SwitchMarker& m, size_t replaced);

}  // namespace bbs
