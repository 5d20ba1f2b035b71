// The mode operations of the maintenance program. Each opens the files it
// needs, works through them and closes them before it returns; a file
// error throws IoError out of it.
#pragma once

#include "kill_rules.h"
#include "program.h"
#include "store.h"
#include "store_commit.h"

namespace bbs {

/// Turns K marks into removed records and rebuilds the next/prev links.
void set_kill_flags(Store& store, const Console& con);
/// Rebuilds the mb file with the live texts only, in directory order.
void compact_message_base(Store& store, const Console& con);
/// Archives removed records in dir2, renumbers dir and the White Pages.
void compact_directory(Store& store, const Console& con);
/// compact_directory with a probe at every step of its switch.
void compact_directory(Store& store, const Console& con, const SwitchProbe& probe);
/// Marks old messages K by the rules of the gm file.
void kill_old_messages(Store& store, const Console& con);
/// Walks the dir file along `next` and gives status K to every record that
/// decide_kill kills; every tested record is written back.
void apply_kill_rules(Store& store, const KillRuleTable& table);
/// Drops White Pages entries marked deleted.
void compact_white_pages(Store& store, const Console& con);
/// The notice on standard error of records that the BBS appended to dir
/// while a switch was being put in place, carried over; nothing when none.
void report_carried(const Console& con, const SwitchOutcome& done);

}  // namespace bbs
