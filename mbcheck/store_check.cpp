// The whole check: CFG.BBS, then the dir file with the texts in the mb
// file, the dir2 file and the WP file, each read once; and, when asked,
// what mode K would mark.
#include <optional>
#include <sys/stat.h>

#include "check.h"
#include "compact_directory.h"
#include "fileio.h"
#include "program.h"
#include "records.h"
#include "sweep.h"
#include "textstream.h"

namespace bbs::check {
namespace {

bool is_file(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file that is there but cannot be read is an I/O error, exit code 16.
ExitRequest io_failure(const std::string& path, const IoError& e) {
  const char* verb = "read";
  switch (e.op) {
    case 'o': verb = "open"; break;
    case 'c': verb = "close"; break;
    case 's': verb = "seek in"; break;
  }
  return ExitRequest{16, "mbcheck: cannot " + std::string(verb) + " " + path + "\n"};
}

RecordFile read_or_exit(const std::string& path, char kind, size_t record_size) {
  try {
    return read_record_file(path, kind, record_file_limit(record_size));
  } catch (const IoError& e) {
    throw io_failure(path, e);
  }
}

// The gm file, read like mode K reads it; none when it is missing (the
// configuration check names it).
std::optional<KillRuleTable> load_gm(const Config& cfg, const Clock& clock) {
  if (!is_file(cfg.gm_path)) return std::nullopt;
  DosTextStream in;
  if (!in.open(cfg.gm_path)) throw io_failure(cfg.gm_path, IoError{'o', 'G'});
  KillRuleTable table;
  try {
    table = parse_kill_rules(in, clock);
  } catch (const IoError& e) {
    throw io_failure(cfg.gm_path, e);
  }
  in.close();
  return table;
}

void preview(const Config& cfg, const RecordFile& dir,
             const std::optional<KillRuleTable>& gm, KillPreview& out) {
  out.gm_name = cfg.gm_path;
  if (!gm) return;
  out.available = true;
  out.ignored = gm->warnings;
  out.marks = preview_kill(dir, *gm);
}

// Work files that say an mbsweep run was stopped after its commit point:
// until the next run finishes it, dir, mb and WP do not yet fit together,
// and findings about them may come from that alone.
void check_pending(const Config& cfg, std::vector<Finding>& out) {
  const std::string marker = switch_files(cfg).marker;
  if (is_file(marker))
    out.push_back({marker, "temp", 0, "", "pending-switch",
                   "an interrupted mode 2 switch to new dir2, WP and dir files; "
                   "the next mbsweep run finishes it before anything else"});
  const std::string pending_mb = pending_mb_path(cfg);
  if (is_file(pending_mb))
    out.push_back({pending_mb, "temp", 0, "", "pending-mb",
                   "an interrupted message-base compaction; the next mbsweep "
                   "mode 1 or 2 run finishes it"});
}

}  // namespace

Report check_store(const Config& cfg, const std::string& cfg_name,
                   const std::vector<uint32_t>& lines, const Clock& clock,
                   const CheckOptions& opt) {
  Report rep;
  rep.cfg_name = cfg_name;
  rep.has_summary = true;
  Summary& sum = rep.summary;
  check_config(cfg, cfg_name, lines, rep.findings);
  const std::optional<KillRuleTable> gm = load_gm(cfg, clock);
  if (gm) check_gm(cfg.gm_path, *gm, rep.findings);
  if (!cfg.temp_path.empty()) check_pending(cfg, rep.findings);
  dir2_cutoff(clock, cfg.keep_months, sum.cutoff_date, sum.cutoff_time);

  const RecordFile dir = is_file(cfg.dir_path)
                             ? read_or_exit(cfg.dir_path, 'd', DirRecord::kSize)
                             : RecordFile{};
  try {
    check_dir(cfg.dir_path, dir, cfg.mb_path, cfg.mb_path, is_file(cfg.mb_path),
              rep.findings, sum);
  } catch (const IoError& e) {
    throw io_failure(cfg.mb_path, e);
  }
  if (is_file(cfg.dir2_path))
    check_dir2(cfg.dir2_path, read_or_exit(cfg.dir2_path, 'd', DirRecord::kSize),
               rep.findings, sum);
  if (is_file(cfg.wp_path))
    check_wp(cfg.wp_path, read_or_exit(cfg.wp_path, 'w', WpRecord::kSize),
             sum.dir_records, rep.findings, sum);
  if (opt.kill_preview) {
    rep.has_preview = true;
    // Mode K first finishes an interrupted mode 2 switch, which puts the
    // new dir file in place: the preview looks at that one then.
    const SwitchFiles work = switch_files(cfg);
    if (is_file(work.marker) && is_file(work.new_dir))
      preview(cfg, read_or_exit(work.new_dir, 'd', DirRecord::kSize), gm, rep.preview);
    else
      preview(cfg, dir, gm, rep.preview);
  }
  return rep;
}

}  // namespace bbs::check
