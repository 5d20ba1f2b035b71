// Checks of the configuration at the start of a run: files that overlap or
// are no regular files, and the dir file a compaction needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "dates.h"
#include "error.h"

namespace bbs {

/// What one run does with the files CFG.BBS names, by value line (1-12).
struct RunFiles {
  std::vector<unsigned> changed = {};  // rebuilt, written or emptied (temp included)
  std::vector<unsigned> read = {};     // read only
};

/// Why a run refuses to start, found before it has opened anything for
/// writing; the run ends with exit code 1 and store_refusal_report.
struct StoreRefusal : Error {
  enum class Why {
    kSameFile,     // `line` (changed) is the file of `other`
    kNoDir,        // modes 1 and 2: the dir file is missing
    kEmptyDir,     // modes 1 and 2: no record in dir while mb holds `bytes`
    kNoMb,         // modes 1 and 2: mb missing while dir `record` is live
    kShortMb,      // modes 1 and 2: mb holds `bytes`, dir `record`'s text is at `offset`
    kNoWp,         // mode 2: WP missing while dir holds `record` records
    kKeepMonths,   // mode 2: value 19 holds no number
    kClockEarly,   // modes K and 2: the clock (`now`) is before 2000
    kClockBehind,  // modes K and 2: `now` more than a day before dir's `written`
  };
  StoreRefusal(Why why, unsigned line, unsigned other = 0, uint64_t bytes = 0)
      : Error("store refused"), why(why), line(line), other(other), bytes(bytes) {}
  Why why;
  unsigned line = 0;
  unsigned other = 0;
  uint64_t bytes = 0;
  uint32_t record = 0;
  uint64_t offset = 0;
  int64_t now = 0, written = 0;  // the clock's refusals: seconds since 1970
};

/// "\atemp file (CFG.BBS value 12) is the mb file (value 4)\n" and the
/// like; value lines numbered from 1, as the documentation numbers them.
std::string store_refusal_report(const StoreRefusal& e);

/// What the file of value line n (1-12, 24) is called in messages: "dir
/// file", "temp file".
std::string cfg_file_name(unsigned line);

/// Every file that `files.changed` names which is also another file that
/// CFG.BBS names (values 1-12 and 24), each pair once; the temp file counts
/// among the changed ones of every run that uses it, and so its work files.
std::vector<StoreRefusal> find_same_files(const Config& cfg, const RunFiles& files);

/// Throws StoreRefusal when a changed file is another named file, and the
/// open report (IoError(kOpen, kind)) when a file of the run exists and is no
/// regular file (a FIFO, a device, a folder): tested with stat, so nothing
/// is opened and nothing blocks.
void check_run_files(const Config& cfg, const RunFiles& files);

/// Why mode 1 (`renumbering` false) or mode 2 (true) would refuse the
/// files as they are, in the order the run tests them; none when they
/// belong together. Files that cannot be looked at are left to the run's
/// own opens and their reports.
std::vector<StoreRefusal> compaction_refusals(const Config& cfg, bool renumbering);

/// Modes 1 and 2: the dir file must exist, and must hold a record when the
/// mb file holds bytes; the mb file must exist and hold the text of every
/// live record (a mistyped value 4 would get an empty one). Otherwise the
/// compaction would empty the message base or point every record into
/// nothing. Throws StoreRefusal.
void check_dir_for_compaction(const Config& cfg);

/// Modes K and 2 judge the messages' age by the clock: one that cannot be
/// right (its year before 2000, as on a board that boots at 1970, or more
/// than a day before the dir file was last written, by this machine's own
/// clock) would take recent messages for old ones. The dir file's time is
/// the one the file system keeps; the records' dates do not count, as a
/// converted store holds messages of 1999. None when the clock may be right.
std::optional<StoreRefusal> clock_refusal(const Config& cfg, const Clock& clock);

/// Throws the clock_refusal, if any.
void check_clock(const Config& cfg, const Clock& clock);

/// Mode 2 besides: the WP file must exist while dir holds records (a
/// mistyped value 5 would leave the real one with stale numbers), and
/// keep_months must be a number (else read as 0, which empties dir2).
/// Throws StoreRefusal.
void check_files_for_renumbering(const Config& cfg);
}  // namespace bbs
