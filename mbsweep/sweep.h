// The mode operations of the maintenance program. Each opens the files it
// needs, works through them and closes them before it returns; a file
// error throws IoError out of it.
#pragma once

#include "kill_rules.h"
#include "program.h"
#include "store.h"
#include "store_commit.h"

namespace bbs {

// What each operation did, counted as it works, for the summary line of
// the run.

/// The kill-flag pass: K marks that became removed records.
struct KillFlagCounts {
  unsigned unlinked = 0;
};
/// The message-base compaction: the texts copied, and how much shorter
/// the new mb file is than the old one (negative when it is longer: a
/// text that two records share gets a copy for each).
struct MbCounts {
  unsigned texts = 0;
  int64_t reclaimed = 0;
};
/// The directory compaction: removed records of dir moved to dir2, dir2
/// records dropped (older than the cut-off, or beyond what dir2 holds),
/// and the live records, now numbered 1 to `live`.
struct DirCounts {
  unsigned archived = 0;
  unsigned dropped = 0;
  unsigned live = 0;
};
/// Mode K: the messages the rules were tested on (live, not marked
/// before), and those they marked K.
struct KillMarkCounts {
  unsigned marked = 0;
  unsigned tested = 0;
};
/// Mode W: the entries marked deleted that were dropped, and those kept.
struct WpCounts {
  unsigned removed = 0;
  unsigned kept = 0;
};

/// Turns K marks into removed records and rebuilds the next/prev links.
KillFlagCounts set_kill_flags(Store& store, const Console& con);
/// Rebuilds the mb file with the live texts only, in directory order.
MbCounts compact_message_base(Store& store, const Console& con);
/// Archives removed records in dir2, renumbers dir and the White Pages.
DirCounts compact_directory(Store& store, const Console& con);
/// compact_directory with a probe at every step of its switch.
DirCounts compact_directory(Store& store, const Console& con, const SwitchProbe& probe);
/// Marks old messages K by the rules of the gm file.
KillMarkCounts kill_old_messages(Store& store, const Console& con);
/// Walks the dir file along `next` and gives status K to every record that
/// decide_kill kills; every tested record is written back.
KillMarkCounts apply_kill_rules(Store& store, const KillRuleTable& table);
/// Drops White Pages entries marked deleted.
WpCounts compact_white_pages(Store& store, const Console& con);
/// The notice on standard error of records that the BBS appended to dir
/// while a switch was being put in place, carried over; nothing when none.
void report_carried(const Console& con, const SwitchOutcome& done);

}  // namespace bbs
