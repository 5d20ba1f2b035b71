// The read-only store checker: what it finds wrong with a message store and
// what the maintenance modes would do to it today. Nothing here writes or
// creates a file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "dates.h"
#include "dos_path.h"
#include "io_error.h"
#include "kill_rules.h"

namespace bbs::check {

/// One problem, named by file, place and field.
struct Finding {
  std::string file;    // the path as CFG.BBS names it
  std::string kind;    // cfg, dir, dir2, wp, temp (work files of mbsweep)
  uint32_t place = 0;  // record number (cfg: line number); 0 = the whole file
  std::string field;   // the field at fault; empty for the whole file
  std::string code;    // short stable name for scripts
  std::string text;    // what is wrong, for a person
  unsigned value = 0;  // cfg: the value number (1-24) as the manual counts
  // False for what is told for information alone (K marks awaiting a
  // pass): the store is sound with it.
  bool problem = true;
};

/// What the store holds and what modes 1 and 2 would do with it now.
struct Summary {
  uint32_t dir_records = 0;
  uint32_t live = 0;     // number not 0, status not K
  uint32_t killed = 0;   // number not 0, status K
  uint32_t removed = 0;  // number 0
  uint64_t mb_bytes = 0;
  uint64_t text_in_use = 0;  // what mode 1 would copy, each ^Z included
  uint64_t reclaimable = 0;  // mb_bytes less text_in_use (not below 0)
  PackedDate cutoff_date;    // mode 2's cut-off for dir2
  PackedTime cutoff_time;
  uint32_t dir2_records = 0;
  uint32_t archive = 0;         // dir records mode 2 would move to dir2
  uint32_t drop_from_dir2 = 0;  // dir2 records older than the cut-off
  uint32_t wp_records = 0;
  uint32_t wp_live = 0;
  uint32_t wp_deleted = 0;
};

/// One message that mode K would give status K now: what the operator
/// needs to recognise it, and the rule that decides it. Text fields are the
/// record's bytes as they stand (calls up to a space or NUL, the subject up
/// to a NUL); the report makes them printable.
struct KillMark {
  uint32_t record = 0;  // position in the dir file
  uint16_t number = 0;  // its message number
  char type = 0;
  std::string from, to, subject;
  PackedDate date;
  PackedTime time;
  unsigned rule_line = 0;  // gm line of the rule that decides it
  std::string rule;        // that rule's columns as mode K reads them
};

/// What mode K would do today, worked out on the bytes already read.
struct KillPreview {
  std::string gm_name;
  bool available = false;  // false when the gm file is missing
  std::vector<KillMark> marks;
  std::vector<KillRuleWarning> ignored;  // rule lines mode K would skip
};

struct Report {
  std::string cfg_name;
  std::vector<Finding> findings;
  bool has_summary = false;  // false when CFG.BBS itself cannot be loaded
  Summary summary;
  bool has_preview = false;
  KillPreview preview;
  /// The findings that make the store unsound; the others are notes.
  size_t problems() const;
};

struct CheckOptions {
  bool kill_preview = false;
  DriveMap drives;  // the host folders of the BBS's drives
};

/// Checks CFG.BBS (already loaded from `cfg_name`; `lines` from
/// scan_config) and the files it names. Findings name a data file as
/// CFG.BBS writes it; a file that exists but that this user may not read
/// or write, or that cannot be read, is a finding too.
Report check_store(const Config& cfg, const std::string& cfg_name,
                   const std::vector<uint32_t>& lines, const Clock& clock,
                   const CheckOptions& opt = {});

/// The CFG.BBS findings alone: DOS paths that no program can open, names
/// that the drive mapping refuses, missing files. `lines` gives the file
/// line of each of the 24 values (index 0 = line 1). Returns cfg with the
/// dir, dir2, mb, WP, gm and temp paths where the programs open them on
/// this host, empty where a path cannot be mapped.
Config check_config(const Config& cfg, const std::string& cfg_name,
                    const std::vector<uint32_t>& lines, const DriveMap& drives,
                    std::vector<Finding>& out);

/// What a first read of CFG.BBS tells before it is loaded: the file line of
/// each value, and the faults that stop every program from loading it.
struct CfgScan {
  std::vector<uint32_t> lines;  // lines[i]: the file line of value i + 1
  std::vector<Finding> fatal;   // over-long values, a file that ends early
  std::vector<Finding> hints;   // values that look shifted by a line
  bool read_error = false;
  int error = 0;  // the errno of the read that failed
};

/// Reads CFG.BBS the way the loader does (comments skipped, long lines in
/// pieces of 199 characters, ^Z ends the file).
CfgScan scan_config(DosTextStream& in, const std::string& cfg_name);

/// A finding when the values (values[i] is value i + 1, as read, a line or
/// two beyond the 24th included) look moved by a missing or an extra line:
/// the five numbers that belong to values 17 to 21 stand elsewhere. It
/// names the first value out of place. `lines` as in CfgScan.
std::vector<Finding> shifted_values(const std::vector<std::string>& values,
                                    const std::vector<uint32_t>& lines,
                                    const std::string& cfg_name);

/// A record file as the checker holds it: its length, and its first bytes
/// (never more than the programs can address, so memory stays bounded).
struct RecordFile {
  uint64_t length = 0;
  std::string bytes;
};

/// The first `limit` bytes of a file and its length, read with as few
/// calls as the file needs.
RecordFile read_record_file(const std::string& path, FileKind kind, size_t limit);

/// How many bytes of a record file the checker reads: the 16-bit record
/// count of the file routines reaches no further.
constexpr size_t record_file_limit(size_t record_size) { return 65535 * record_size; }

/// Record n (from 1) of a record file as read, viewed in place (DirView or
/// WpView); n must lie within the bytes held.
template <class View>
View record_at(const RecordFile& file, uint32_t n) {
  return View(reinterpret_cast<const uint8_t*>(file.bytes.data()) +
              size_t{n - 1} * View::kSize);
}

/// The records of a dir file checked against the mb file; fills the
/// message part of the summary.
void check_dir(const std::string& dir_name, const RecordFile& dir,
               const std::string& mb_name, const std::string& mb_path, bool mb_exists,
               std::vector<Finding>& out, Summary& sum);

/// The dir2 file: layout, and what mode 2 would drop from it.
void check_dir2(const std::string& name, const RecordFile& dir2,
                std::vector<Finding>& out, Summary& sum);

/// The WP file: layout, message numbers, duplicate live entries.
void check_wp(const std::string& name, const RecordFile& wp, uint32_t dir_records,
              std::vector<Finding>& out, Summary& sum);

/// The records mode K would mark, found by the same walk along `next` and
/// the same decision as mode K, on the dir file's bytes.
std::vector<KillMark> preview_kill(const RecordFile& dir, const KillRuleTable& table);

/// Bytes outside printable ASCII as \xNN, for the text report.
std::string printable(std::string_view bytes);

/// ISO 8601, "2026-06-24T19:27:30": the year is 2000 plus the stored
/// year byte, which keeps the order in which the programs compare dates.
std::string format_datetime(const PackedDate& d, const PackedTime& t);

/// Rule lines that hold a tab: columns count characters, so such a rule's
/// columns are not where they look (a warning each, by gm line).
void check_gm(const std::string& gm_name, const KillRuleTable& table,
              std::vector<Finding>& out);

}  // namespace bbs::check
