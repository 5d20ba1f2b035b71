// The mode operations of the maintenance program. Each opens the files it
// needs, works through them and closes them before it returns; a file
// error throws IoError out of it.
#pragma once

#include "fileio.h"
#include "program.h"

namespace bbs {

/// Turns K marks into removed records and rebuilds the next/prev links.
void set_kill_flags(Store& store, const Console& con);
/// Rebuilds the mb file with the live texts only, in directory order.
void compact_message_base(Store& store, const Console& con);
/// The name under which the compaction commits its new mb file before the
/// directory is switched to it; present only while a compaction is pending.
std::string pending_mb_path(const Config& cfg);
/// Archives removed records in dir2, renumbers dir and the White Pages.
void compact_directory(Store& store, const Console& con);
/// Marks old messages K by the rules of the gm file.
void kill_old_messages(Store& store, const Console& con);
/// Drops White Pages entries marked deleted.
void compact_white_pages(Store& store, const Console& con);

/// The whole program: arguments as main receives them; returns the exit code.
int mbsweep_main(int argc, const char* const* argv, const Console& con,
                 const Clock& clock);

}  // namespace bbs
